// XXH64, the 64-bit hash a zstd frame's content checksum is made from (its low 32 bits, seed 0),
// written from the algorithm's published description. No C run-time; reads exactly `size` bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace exestub {

[[nodiscard]] uint64_t Xxh64(const uint8_t* data, size_t size, uint64_t seed);

}  // namespace exestub
