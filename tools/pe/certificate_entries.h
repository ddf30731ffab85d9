// The entries of an image's certificate table. Windows walks the table entry by entry (each
// WIN_CERTIFICATE padded to 8 bytes), while the bootstrap, `verify` and `tag` look at the first
// alone: a second entry is something no check of ours sees.
#pragma once
#include <cstddef>
#include <cstdint>

namespace exestub::tool {

// A WIN_CERTIFICATE's dwLength, wRevision and wCertificateType, and its blob's first four bytes
// (the DER sequence's tag and length).
constexpr uint32_t kEntryPrefixSize = 12;

// Entries are padded to 8 bytes.
[[nodiscard]] constexpr uint64_t RoundUpTo8(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

// The bytes of the certificate table at file offset `tableOffset` (`tableSize` bytes, the directory
// entry's Size, cut at the file's `length`) that lie behind its first entry. The first entry ends
// at its dwLength or at the end of its signature blob, whichever is later, rounded up to 8 bytes;
// a tag block where the bootstrap looks for one (TagBlockOffset) belongs to it too, rounded up to
// 8, even when a tagging tool grew the table and left dwLength alone. 0 when the table holds its
// first entry and nothing more, or when even the entry's header lies outside the file.
[[nodiscard]] uint64_t BytesBehindFirstCertificateEntry(const uint8_t* view, size_t length,
                                                        uint64_t tableOffset, uint64_t tableSize);

}  // namespace exestub::tool
