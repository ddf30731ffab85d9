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

}  // namespace exestub::tool
