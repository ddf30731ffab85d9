// Writing the extra tag's block into a signed image, where the bootstrap's reader looks for it: at
// C + T (TagBlockOffset), "Bact", N big-endian, the text. The block lies inside the certificate
// table, which the Authenticode hash leaves out, so the image's signature still verifies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace exestub::tool {

enum class TagWriteError {
  kNone,
  kNotPeImage,
  kImageTooLarge,
  kNoCertificateTable,
  kTableOutsideFile,
  kNotDerSequence,
  kBlobEndsOffBoundary,
  kBlobOutsideFile,
  kTableNotAtEnd,
  kSeveralEntries,
  kTextHasBlankOrQuote,
  kTextEndsInBackslash,
  kTextTooLong,
};

// One line saying what is wrong, for a message; "" for kNone.
[[nodiscard]] const char* DescribeTagWriteError(TagWriteError error);

// File offsets of what PlaceTagBlock wrote, and the certificate table's new size.
struct TagPlacement {
  uint32_t blockOffset = 0;
  uint32_t textOffset = 0;
  uint32_t tableSize = 0;
};

// Whether `text` can be a tag: at most 65534 bytes, with no blank, no double quote and no NUL byte,
// and not ending in a backslash (the bootstrap would pass none of these on). An empty text is a
// valid tag.
[[nodiscard]] TagWriteError CheckTagText(std::string_view text);

// Writes a tag block holding the bytes of `text` as they are (no text checks: tests use it for tags
// the reader must refuse) behind the signature blob of the first certificate entry of `image`,
// replacing whatever lay there, such as an earlier tag. The file then ends with the block, padded
// with zeros to a multiple of 8 from C; the entry's dwLength and the directory's Size are set to
// that padded length. Refuses, leaving `image` unchanged: not a PE image; a file of 4 GiB or more;
// no certificate table; a table or signature blob reaching past the file; a blob that does not
// start 0x30 0x82; a blob length L with L mod 8 = 5 (the reader would look for the block inside the
// blob); a table that does not end the file (data behind it is covered by the signature); a table
// that holds more than its first entry (BytesBehindFirstCertificateEntry), which the block would
// replace. Also
// `text` longer than 65535 bytes, which N cannot hold.
[[nodiscard]] TagWriteError PlaceTagBlock(std::vector<uint8_t>* image, std::string_view text,
                                          TagPlacement* placement);

// PlaceTagBlock in two steps, for an image held elsewhere than in a vector: PlanTagBlock reads the
// `length` bytes at `view` and refuses as PlaceTagBlock does, or says what the tagged image is:
// the first `keptBytes` of the image, then `tail` (the block and its padding), with the two sizes
// that ApplyTagSizes stores into it.
struct TagPlan {
  uint32_t keptBytes = 0;
  std::vector<uint8_t> tail;
  uint32_t tableOffset = 0;      // C: the certificate entry's dwLength
  uint32_t directoryOffset = 0;  // data directory entry 4
  TagPlacement placement;
};
[[nodiscard]] TagWriteError PlanTagBlock(const uint8_t* view, size_t length, std::string_view text,
                                         TagPlan* plan);
void ApplyTagSizes(uint8_t* image, const TagPlan& plan);

// CheckTagText, then PlaceTagBlock.
[[nodiscard]] TagWriteError WriteTag(std::vector<uint8_t>* image, std::string_view text,
                                     TagPlacement* placement);

// Stores the PE checksum of `image` (ComputePeChecksum) in its CheckSum field; false, unchanged,
// when it is not a PE image.
[[nodiscard]] bool UpdateStoredChecksum(std::vector<uint8_t>* image);
[[nodiscard]] bool UpdateStoredChecksum(uint8_t* image, size_t length);

// The CheckSums the image had before a tag block was written into it: the file cut where the tag
// block starts (C + T), the directory's Size T, every other byte as it is, and the certificate
// entry's dwLength either T (the blob padded to a multiple of 8, as osslsigncode writes it) or the
// blob's own length, 12 + L (unpadded), when that differs. Empty when no tag block ("Bact") lies
// where the bootstrap looks for one (FindCertificateTable, TagBlockOffset).
[[nodiscard]] std::vector<uint32_t> UntaggedChecksums(const uint8_t* view, size_t length);

// Stores in `tagged`, which WriteTag made from `original`, the CheckSum of the image without its
// tag block, the same for every tagged copy of one signed image: `original`'s stored CheckSum when
// `original` carries no tag block and that CheckSum is its own, else the first of
// UntaggedChecksums. False, `tagged` unchanged, when `tagged` carries no tag block.
[[nodiscard]] bool StoreUntaggedChecksum(const std::vector<uint8_t>& original,
                                         std::vector<uint8_t>* tagged);
[[nodiscard]] bool StoreUntaggedChecksum(const uint8_t* original, size_t originalLength,
                                         uint8_t* tagged, size_t taggedLength);

}  // namespace exestub::tool
