#include "pe/tag_writer.h"

#include "exestub/base/byte_order.h"
#include "exestub/selfinspect/extra_tag.h"
#include "exestub/selfinspect/image_headers.h"
#include "pe/pe_checksum.h"

namespace exestub::tool {
namespace {

constexpr uint32_t kBlobOffset = 8;        // behind dwLength, wRevision and wCertificateType
constexpr uint32_t kEntryPrefixSize = 12;  // that header and the blob's first four bytes
constexpr uint64_t kMaxImageSize = 0xFFFFFFFFu;

uint64_t RoundUpTo8(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

}  // namespace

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
    case TagWriteError::kTextHasBlankOrQuote:
      return "the text holds a blank, a double quote or a NUL byte";
    case TagWriteError::kTextTooLong:
      return "the text is longer than 65534 bytes";
  }
  return "unknown error";
}

TagWriteError CheckTagText(std::string_view text) {
  if (text.size() > kMaxTagTextLength) return TagWriteError::kTextTooLong;
  // A NUL would end the text the bootstrap reads back before the text written.
  if (text.find_first_of(std::string_view(" \"\0", 3)) != std::string_view::npos) {
    return TagWriteError::kTextHasBlankOrQuote;
  }
  return TagWriteError::kNone;
}

TagWriteError PlaceTagBlock(std::vector<uint8_t>* image, std::string_view text,
                            TagPlacement* placement) {
  if (image->size() > kMaxImageSize) return TagWriteError::kImageTooLarge;
  const uint8_t* view = image->data();
  const uint32_t length = static_cast<uint32_t>(image->size());
  uint32_t peOffset = 0;
  if (!FindPeHeaders(view, length, &peOffset)) return TagWriteError::kNotPeImage;
  uint32_t table = 0;
  if (!FindCertificateTable(view, length, &table)) return TagWriteError::kNoCertificateTable;
  if (uint64_t{table} + kEntryPrefixSize > length) return TagWriteError::kTableOutsideFile;
  const uint32_t blockOffset = TagBlockOffset(view + table + kBlobOffset);
  if (blockOffset == 0) return TagWriteError::kNotDerSequence;
  const uint32_t blobLength = ReadBe16(view + table + kBlobOffset + 2);
  // The block then starts at the blob's last byte: writing it would damage the signature.
  if (blobLength % 8 == 5) return TagWriteError::kBlobEndsOffBoundary;
  if (uint64_t{table} + kEntryPrefixSize + blobLength > length) {
    return TagWriteError::kBlobOutsideFile;
  }
  const uint32_t directory = peOffset + kCertificateDirectoryOffset;
  const uint32_t oldTableSize = ReadLe32(view + directory + 4);
  if (uint64_t{table} + oldTableSize != length) return TagWriteError::kTableNotAtEnd;
  if (text.size() > 0xFFFF) return TagWriteError::kTextTooLong;

  const uint64_t blockEnd = uint64_t{blockOffset} + kTagHeaderSize + text.size();
  const uint64_t tableSize = RoundUpTo8(blockEnd);
  if (table + tableSize > kMaxImageSize) return TagWriteError::kImageTooLarge;

  // Everything from the block on is replaced; what lies between the blob and the block stays.
  image->resize(table + blockOffset);
  const uint8_t header[kTagHeaderSize] = {kTagMagic[0],
                                          kTagMagic[1],
                                          kTagMagic[2],
                                          kTagMagic[3],
                                          static_cast<uint8_t>(text.size() >> 8),
                                          static_cast<uint8_t>(text.size())};
  image->insert(image->end(), header, header + kTagHeaderSize);
  image->insert(image->end(), text.begin(), text.end());
  image->resize(table + tableSize, 0);
  WriteLe32(image->data() + table, static_cast<uint32_t>(tableSize));
  WriteLe32(image->data() + directory + 4, static_cast<uint32_t>(tableSize));

  placement->blockOffset = table + blockOffset;
  placement->textOffset = table + blockOffset + kTagHeaderSize;
  placement->tableSize = static_cast<uint32_t>(tableSize);
  return TagWriteError::kNone;
}

TagWriteError WriteTag(std::vector<uint8_t>* image, std::string_view text,
                       TagPlacement* placement) {
  const TagWriteError textError = CheckTagText(text);
  if (textError != TagWriteError::kNone) return textError;
  return PlaceTagBlock(image, text, placement);
}

bool UpdateStoredChecksum(std::vector<uint8_t>* image) {
  if (image->size() > kMaxImageSize) return false;
  uint32_t peOffset = 0;
  if (!FindPeHeaders(image->data(), static_cast<uint32_t>(image->size()), &peOffset)) return false;
  const uint32_t field = peOffset + kChecksumOffset;
  WriteLe32(image->data() + field, ComputePeChecksum(image->data(), image->size(), field));
  return true;
}

std::vector<uint32_t> UntaggedChecksums(const uint8_t* view, size_t length) {
  if (length > kMaxImageSize) return {};
  const uint32_t length32 = static_cast<uint32_t>(length);
  uint32_t peOffset = 0;
  uint32_t table = 0;
  if (!FindPeHeaders(view, length32, &peOffset) || !FindCertificateTable(view, length32, &table) ||
      uint64_t{table} + kEntryPrefixSize > length) {
    return {};
  }
  const uint32_t blockOffset = TagBlockOffset(view + table + kBlobOffset);
  const uint64_t block = uint64_t{table} + blockOffset;
  if (blockOffset == 0 || !RangeFits(block, sizeof kTagMagic, length)) return {};
  for (size_t i = 0; i < sizeof kTagMagic; ++i) {
    if (view[block + i] != kTagMagic[i]) return {};
  }
  const auto checksumWith = [&](uint32_t dwLength) {
    const ChecksumPatch sizes[] = {{table, dwLength},
                                   {peOffset + kCertificateDirectoryOffset + 4, blockOffset}};
    return ComputePatchedPeChecksum(view, static_cast<size_t>(block), peOffset + kChecksumOffset,
                                    sizes, 2);
  };
  std::vector<uint32_t> checksums = {checksumWith(blockOffset)};
  const uint32_t blobEntryLength = kEntryPrefixSize + ReadBe16(view + table + kBlobOffset + 2);
  if (blobEntryLength != blockOffset) checksums.push_back(checksumWith(blobEntryLength));
  return checksums;
}

bool StoreUntaggedChecksum(const std::vector<uint8_t>& original, std::vector<uint8_t>* tagged) {
  const std::vector<uint32_t> checksums = UntaggedChecksums(tagged->data(), tagged->size());
  uint32_t peOffset = 0;
  if (checksums.empty() ||
      !FindPeHeaders(tagged->data(), static_cast<uint32_t>(tagged->size()), &peOffset)) {
    return false;
  }
  uint32_t checksum = checksums[0];
  const size_t field = peOffset + kChecksumOffset;
  uint32_t originalPe = 0;
  // A signer may have written dwLength another way: an untagged image that carries its own CheckSum
  // gives it on.
  if (original.size() <= kMaxImageSize &&
      FindPeHeaders(original.data(), static_cast<uint32_t>(original.size()), &originalPe) &&
      originalPe == peOffset && UntaggedChecksums(original.data(), original.size()).empty()) {
    const uint32_t stored = ReadLe32(original.data() + field);
    if (stored == ComputePeChecksum(original.data(), original.size(), field)) checksum = stored;
  }
  WriteLe32(tagged->data() + field, checksum);
  return true;
}

}  // namespace exestub::tool
