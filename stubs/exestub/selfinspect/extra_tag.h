// The extra tag: a short 8-bit text in a tag block behind the signature blob of the first entry of
// an image's certificate table. These readers work on any byte range: a view and its length.
//
// The block, at C + T (C the certificate table's file offset, T from TagBlockOffset):
//   "Bact"   4 bytes, byte for byte
//   N        2 bytes, big-endian, the text's length
//   text     N bytes, no terminator
// The certificate entry's dwLength and the directory entry's Size are not consulted.
#pragma once
#include <cstdint>

namespace exestub {

constexpr uint8_t kTagMagic[4] = {'B', 'a', 'c', 't'};
constexpr uint32_t kTagHeaderSize = 6;  // magic and N
// The longest text accepted: the buffer of N + 1 bytes must stay below 65536.
constexpr uint32_t kMaxTagTextLength = 65534;

// C, the file offset of the certificate table, from data-directory entry 4 once FindPeHeaders has
// passed. Returns false, leaving `*tableOffset` untouched, when a header test fails or C is 0 (no
// table). C itself is not tested against `length`.
[[nodiscard]] bool FindCertificateTable(const uint8_t* view, uint32_t length,
                                        uint32_t* tableOffset);

// T, the tag block's offset from C, given the first four bytes of the signature blob (at C + 8):
// when they start 0x30 0x82 (a DER SEQUENCE with a two-byte length L), L + 18 rounded down to a
// multiple of 8, which is the first 8-byte boundary behind the blob unless L mod 8 is 5. Any other
// form gives 0.
[[nodiscard]] uint32_t TagBlockOffset(const uint8_t* blob);

// Finds the tag block of the `length` bytes at `view`, every offset checked against `length`.
// Without a buffer (`buffer` null) stores N + 1, the bytes a copy needs, in `*size`. With a buffer,
// copies the N text bytes and a NUL into it when `*size` is at least N + 1, leaving `*size`
// unchanged. Returns false, writing nothing, when `size` or `view` is null, there is no certificate
// table, the blob's form is not accepted, the magic differs, the entry, block or text would reach
// past `length`, or the buffer is too small.
[[nodiscard]] bool GetTagText(const uint8_t* view, uint32_t length, char* buffer, int32_t* size);

// True when the NUL-terminated `text` holds neither a blank (0x20) nor a double quote (0x22) before
// its first NUL and does not end in a backslash: the tag is put inside double quotes on a command
// line, where a blank or a quote would end it early and a backslash in front of the closing quote
// would escape it (CommandLineToArgvW reads -extra "web\" as web"). Every other byte passes.
[[nodiscard]] bool IsAcceptableTagText(const char* text);

// IsAcceptableTagText for a text of `textLength` bytes up to its first NUL, also held to
// kMaxTagTextLength: what LoadTagText returns, for a reader that has copied the text itself.
[[nodiscard]] bool IsAcceptableTag(const char* text, uint32_t textLength);

using TagAllocate = void* (*)(uint32_t size);
using TagRelease = void (*)(void* block);

// The whole read of a tag: GetTagText's size query, one allocation of exactly N + 1 bytes through
// `allocate`, the copy, and the validation (N at most 65534, IsAcceptableTagText). Returns the
// NUL-terminated text, owned by the caller, or null when there is no valid tag or the allocation
// fails; on every null result whatever was allocated has been given back to `release`.
[[nodiscard]] char* LoadTagText(const uint8_t* view, uint32_t length, TagAllocate allocate,
                                TagRelease release);

}  // namespace exestub
