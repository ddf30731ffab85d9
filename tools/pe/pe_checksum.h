// The PE image checksum, as the platform's loader and signing tools compute it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace exestub::tool {

// The checksum of `image` (a whole PE file): the 16-bit one's-complement-style sum of its 16-bit
// little-endian words with carries folded, computed as if the CheckSum field at `checksumOffset`
// were 0, plus the file length. An odd last byte counts as a word with a zero high byte.
[[nodiscard]] uint32_t ComputePeChecksum(const uint8_t* image, size_t length,
                                         size_t checksumOffset);

// A 32-bit little-endian field counted with another value than the one stored.
struct ChecksumPatch {
  size_t offset = 0;
  uint32_t value = 0;
};

// ComputePeChecksum of the first `length` bytes of `image` with the `count` fields of `patches`
// counted as holding their values (the bytes of a field beyond `length` do not count): the checksum
// of an image that differs from `image` in those fields only, without a copy of it.
[[nodiscard]] uint32_t ComputePatchedPeChecksum(const uint8_t* image, size_t length,
                                                size_t checksumOffset, const ChecksumPatch* patches,
                                                size_t count);

}  // namespace exestub::tool
