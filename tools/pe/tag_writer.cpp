/*
 * Builds a tag block behind the signature blob of a signed PE image and keeps the size fields and
 * CheckSum in step with it. PlanTagBlock does the checks and the layout on a read-only view,
 * PlaceTagBlock carries the plan out on a vector, and WriteTag puts the text checks in front. The
 * CheckSum is a separate step that has to come last: UpdateStoredChecksum sums the image as it
 * stands, while StoreUntaggedChecksum looks for the block already written and stores the sum the
 * image has without it.
 */
#include "pe/tag_writer.h"

#include "exestub/base/byte_order.h"
#include "exestub/base/edition_contract.h"
#include "exestub/selfinspect/extra_tag.h"
#include "exestub/selfinspect/image_headers.h"
#include "pe/certificate_entries.h"
#include "pe/pe_checksum.h"

namespace exestub::tool {
namespace {

constexpr uint32_t kBlobOffset = 8;  // behind dwLength, wRevision and wCertificateType

}  // namespace

// Returns string literals, so the caller frees nothing and may keep the pointer.
const char* DescribeTagWriteError(TagWriteError error) {
  switch (error) {
    case TagWriteError::kNone:
      return "";
    case TagWriteError::kNotPeImage:
      return "not a PE image (no MZ header, or no PE signature within the file)";
    case TagWriteError::kImageTooLarge:
      return "the image would reach 4 GiB";
    case TagWriteError::kNoCertificateTable:
      return "the image has no certificate table (it is not signed)";
    case TagWriteError::kTableOutsideFile:
      return "the certificate table lies outside the file";
    case TagWriteError::kNotDerSequence:
      return "the signature blob does not start 0x30 0x82";
    case TagWriteError::kBlobEndsOffBoundary:
      return "the signature blob's length L has L mod 8 = 5: a reader would look for the tag block "
             "inside the blob";
    case TagWriteError::kBlobOutsideFile:
      return "the signature blob reaches past the end of the file";
    case TagWriteError::kTableNotAtEnd:
      return "the certificate table does not end the file (the signature covers what follows it)";
    case TagWriteError::kSeveralEntries:
      return "the certificate table holds more than one entry: the tag block would replace all "
             "but the first";
    case TagWriteError::kTextHasBlankOrQuote:
      return "the text holds a blank, a double quote or a NUL byte";
    case TagWriteError::kTextEndsInBackslash:
      return "the text ends in a backslash, which would escape the closing double quote on the "
             "updater's command line";
    case TagWriteError::kTextTooLong:
      return "the text is longer than 65534 bytes";
  }
  // Reached only for a value that is no enumerator. Having no default case lets a compiler warn
  // when a new enumerator lacks its text.
  return "unknown error";
}

// Length is tested first, then the characters, then the last byte, and the first failure decides
// the error. The search set has an explicit length of 3, since a plain literal would end at its
// NUL and let NUL bytes through.
TagWriteError CheckTagText(std::string_view text) {
  if (text.size() > kMaxTagTextLength) return TagWriteError::kTextTooLong;
  // A NUL would end the text the bootstrap reads back before the text written.
  if (text.find_first_of(std::string_view(" \"\0", 3)) != std::string_view::npos) {
    return TagWriteError::kTextHasBlankOrQuote;
  }
  // back() on an empty text is undefined, so emptiness is tested first.
  if (!text.empty() && text.back() == '\\') return TagWriteError::kTextEndsInBackslash;
  return TagWriteError::kNone;
}

// Fills `plan` only after the last check, so a refusal leaves it untouched. With L = 1000 the blob
// ends at C + 1012 and T is 1016; a 5-byte text ends at 1016 + 6 + 5 = 1027, the table size
// becomes 1032, and the tail is 16 bytes, the last 5 of them zero.
TagWriteError PlanTagBlock(const uint8_t* view, size_t size, std::string_view text, TagPlan* plan) {
  if (size > kMaxImageLength) return TagWriteError::kImageTooLarge;
  const uint32_t length = static_cast<uint32_t>(size);
  uint32_t peOffset = 0;
  if (!FindPeHeaders(view, length, &peOffset)) return TagWriteError::kNotPeImage;
  uint32_t table = 0;
  if (!FindCertificateTable(view, length, &table)) return TagWriteError::kNoCertificateTable;
  // The 64-bit sum cannot wrap for an offset near 4 GiB. The 12 bytes it secures include the
  // blob's two length bytes read below.
  if (uint64_t{table} + kEntryPrefixSize > length) return TagWriteError::kTableOutsideFile;
  const uint32_t blockOffset = TagBlockOffset(view + table + kBlobOffset);
  if (blockOffset == 0) return TagWriteError::kNotDerSequence;
  // Two big-endian bytes follow 0x30 0x82, so L is at most 65535; it does not count the four bytes
  // before the contents.
  const uint32_t blobLength = ReadBe16(view + table + kBlobOffset + 2);
  // The block then starts at the blob's last byte: writing it would damage the signature.
  if (blobLength % 8 == 5) return TagWriteError::kBlobEndsOffBoundary;
  if (uint64_t{table} + kEntryPrefixSize + blobLength > length) {
    return TagWriteError::kBlobOutsideFile;
  }
  const uint32_t directory = peOffset + kCertificateDirectoryOffset;
  const uint32_t oldTableSize = ReadLe32(view + directory + 4);
  // A smaller sum means data behind the table, a larger one a size field claiming bytes the file
  // lacks; both are refused.
  if (uint64_t{table} + oldTableSize != length) return TagWriteError::kTableNotAtEnd;
  if (BytesBehindFirstCertificateEntry(view, length, table, oldTableSize) != 0) {
    return TagWriteError::kSeveralEntries;
  }
  // One byte more than CheckTagText allows: this bound is what the two length bytes can hold.
  if (text.size() > 0xFFFF) return TagWriteError::kTextTooLong;

  const uint64_t blockEnd = uint64_t{blockOffset} + kTagHeaderSize + text.size();
  const uint64_t tableSize = RoundUpTo8(blockEnd);
  // Checked in 64 bits before the values are narrowed below; an image within the limit can outgrow
  // it through the tag.
  if (table + tableSize > kMaxImageLength) return TagWriteError::kImageTooLarge;

  // Everything from the block on is replaced; what lies between the blob and the block stays.
  plan->keptBytes = table + blockOffset;
  plan->tableOffset = table;
  plan->directoryOffset = directory;
  plan->tail.assign(kTagMagic, kTagMagic + 4);
  // High byte first: 300 bytes of text give 0x01 0x2C.
  plan->tail.push_back(static_cast<uint8_t>(text.size() >> 8));
  plan->tail.push_back(static_cast<uint8_t>(text.size()));
  plan->tail.insert(plan->tail.end(), text.begin(), text.end());
  plan->tail.resize(static_cast<size_t>(tableSize - blockOffset), 0);
  plan->placement.blockOffset = table + blockOffset;
  plan->placement.textOffset = table + blockOffset + kTagHeaderSize;
  plan->placement.tableSize = static_cast<uint32_t>(tableSize);
  return TagWriteError::kNone;
}

// Uses the plan's offsets without a bounds check, so `image` must be the one that was planned.
void ApplyTagSizes(uint8_t* image, const TagPlan& plan) {
  WriteLe32(image + plan.tableOffset, plan.placement.tableSize);
  WriteLe32(image + plan.directoryOffset + 4, plan.placement.tableSize);
}

TagWriteError PlaceTagBlock(std::vector<uint8_t>* image, std::string_view text,
                            TagPlacement* placement) {
  TagPlan plan;
  const TagWriteError error = PlanTagBlock(image->data(), image->size(), text, &plan);
  if (error != TagWriteError::kNone) return error;
  // This can also lengthen the image: if the file ended with an unpadded blob at C + 1012 and T is
  // 1016, resize adds the four zero bytes between.
  image->resize(plan.keptBytes);
  image->insert(image->end(), plan.tail.begin(), plan.tail.end());
  // data() is fetched again because resize and insert may have moved the buffer.
  ApplyTagSizes(image->data(), plan);
  *placement = plan.placement;
  return TagWriteError::kNone;
}

TagWriteError WriteTag(std::vector<uint8_t>* image, std::string_view text,
                       TagPlacement* placement) {
  const TagWriteError textError = CheckTagText(text);
  if (textError != TagWriteError::kNone) return textError;
  return PlaceTagBlock(image, text, placement);
}

// Call it after every other change to the image, or the stored sum goes stale. The field's old
// value has no effect, as ComputePeChecksum counts it as zero.
bool UpdateStoredChecksum(uint8_t* image, size_t length) {
  if (length > kMaxImageLength) return false;
  uint32_t peOffset = 0;
  if (!FindPeHeaders(image, static_cast<uint32_t>(length), &peOffset)) return false;
  const uint32_t field = peOffset + kChecksumOffset;
  WriteLe32(image + field, ComputePeChecksum(image, length, field));
  return true;
}

bool UpdateStoredChecksum(std::vector<uint8_t>* image) {
  return UpdateStoredChecksum(image->data(), image->size());
}

std::vector<uint32_t> UntaggedChecksums(const uint8_t* view, size_t length) {
  if (length > kMaxImageLength) return {};
  const uint32_t length32 = static_cast<uint32_t>(length);
  uint32_t peOffset = 0;
  uint32_t table = 0;
  if (!FindPeHeaders(view, length32, &peOffset) || !FindCertificateTable(view, length32, &table) ||
      uint64_t{table} + kEntryPrefixSize > length) {
    return {};
  }
  const uint32_t blockOffset = TagBlockOffset(view + table + kBlobOffset);
  const uint64_t block = uint64_t{table} + blockOffset;
  // With a T of 0, `block` would point at the entry itself. The range test has to precede the byte
  // comparison.
  if (blockOffset == 0 || !RangeFits(block, sizeof kTagMagic, length)) return {};
  for (size_t i = 0; i < sizeof kTagMagic; ++i) {
    if (view[block + i] != kTagMagic[i]) return {};
  }
  // Sums only the first `block` bytes, as if the two size fields held the given values; the view
  // itself is not changed.
  const auto checksumWith = [&](uint32_t dwLength) {
    const ChecksumPatch sizes[] = {{table, dwLength},
                                   {peOffset + kCertificateDirectoryOffset + 4, blockOffset}};
    return ComputePatchedPeChecksum(view, static_cast<size_t>(block), peOffset + kChecksumOffset,
                                    sizes, 2);
  };
  std::vector<uint32_t> checksums = {checksumWith(blockOffset)};
  // With L = 1000 the two candidates use 1016 and 1012; with L = 1004 both would be 1016, so one
  // sum is returned.
  const uint32_t blobEntryLength = kEntryPrefixSize + ReadBe16(view + table + kBlobOffset + 2);
  if (blobEntryLength != blockOffset) checksums.push_back(checksumWith(blobEntryLength));
  return checksums;
}

bool StoreUntaggedChecksum(const uint8_t* original, size_t originalLength, uint8_t* tagged,
                           size_t taggedLength) {
  const std::vector<uint32_t> checksums = UntaggedChecksums(tagged, taggedLength);
  uint32_t peOffset = 0;
  // UntaggedChecksums returns nothing for a length above the limit, so testing it first keeps the
  // cast lossless.
  if (checksums.empty() || !FindPeHeaders(tagged, static_cast<uint32_t>(taggedLength), &peOffset)) {
    return false;
  }
  uint32_t checksum = checksums[0];
  const size_t field = peOffset + kChecksumOffset;
  uint32_t originalPe = 0;
  // A signer may have written dwLength another way: an untagged image that carries its own CheckSum
  // gives it on.
  if (originalLength <= kMaxImageLength &&
      FindPeHeaders(original, static_cast<uint32_t>(originalLength), &originalPe) &&
      originalPe == peOffset && UntaggedChecksums(original, originalLength).empty()) {
    // `field` was derived from `tagged`; the equal PE offsets make it hold for `original` too. A
    // stored value that differs from the computed one is ignored, and the first candidate stays.
    const uint32_t stored = ReadLe32(original + field);
    if (stored == ComputePeChecksum(original, originalLength, field)) checksum = stored;
  }
  WriteLe32(tagged + field, checksum);
  return true;
}

bool StoreUntaggedChecksum(const std::vector<uint8_t>& original, std::vector<uint8_t>* tagged) {
  return StoreUntaggedChecksum(original.data(), original.size(), tagged->data(), tagged->size());
}

}  // namespace exestub::tool
