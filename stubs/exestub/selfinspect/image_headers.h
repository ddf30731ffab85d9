// The DOS and PE headers of an image file held as bytes: the tests every reader of the file makes
// before it trusts an offset, and the fields read behind them.
#pragma once
#include <cstdint>

namespace exestub {

// Offsets from the PE signature (e_lfanew) in a PE32 image: the optional header's CheckSum, and the
// data-directory entry 4 (certificate table: a file offset, then a size). Everything the readers
// take from behind the signature lies below kPeHeaderBound.
constexpr uint32_t kChecksumOffset = 88;
constexpr uint32_t kCertificateDirectoryOffset = 152;
constexpr uint32_t kPeHeaderBound = 160;
// The DOS header's size, and where in it e_lfanew lies.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kLfanewOffset = 60;

// Tests the `length` bytes at `view`, in this order: at least 64 bytes; "MZ" at offset 0;
// e_lfanew (unsigned, offset 60) + 160 not beyond `length`, without wrap-around; the four bytes
// "PE\0\0" at e_lfanew. When all pass, stores e_lfanew in `*peOffset` and returns true; otherwise
// returns false and leaves `*peOffset` untouched. Reads only the first 64 bytes and the four at
// e_lfanew. `view` may be null only when `length` is 0.
[[nodiscard]] bool FindPeHeaders(const uint8_t* view, uint32_t length, uint32_t* peOffset);

// The optional header's CheckSum exactly as stored, once FindPeHeaders has passed: stores it in
// `*checksum` and returns true; otherwise returns false and leaves `*checksum` untouched.
[[nodiscard]] bool ReadStoredChecksum(const uint8_t* view, uint32_t length, uint32_t* checksum);

}  // namespace exestub
