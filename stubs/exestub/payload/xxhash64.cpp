/*
 * Hashes a buffer in one call, keeping no state between calls. Inputs of 32 bytes or more run
 * through four parallel lanes that are then folded into one value; shorter ones start from the
 * seed alone. Both paths add the size, absorb the remaining bytes in steps of 8, 4 and 1, and end
 * in a final mix. All arithmetic is unsigned and relies on wrapping modulo 2^64.
 */
#include "exestub/payload/xxhash64.h"

#include "exestub/base/byte_order.h"

namespace exestub {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9u;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5u;

// `bits` must stay within 1 to 63, since a shift by 64 is undefined.
inline uint64_t RotateLeft(uint64_t value, unsigned bits) {
  return (value << bits) | (value >> (64 - bits));
}

// The unaligned loads compile to single moves on x86, where a byte-wise read costs eight loads.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  __builtin_memcpy(&value, p, sizeof value);
  return value;
}

inline uint64_t Round(uint64_t accumulator, uint64_t lane) {
  accumulator += lane * kPrime2;
  return RotateLeft(accumulator, 31) * kPrime1;
}

// The lane passes through Round from a zero accumulator before it touches the hash.
inline uint64_t MergeRound(uint64_t hash, uint64_t accumulator) {
  hash ^= Round(0, accumulator);
  return hash * kPrime1 + kPrime4;
}

}  // namespace

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "loads assume a little-endian host");

uint64_t Xxh64(const uint8_t* data, size_t size, uint64_t seed) {
  const uint8_t* p = data;
  const uint8_t* const end = data + size;
  uint64_t hash;
  if (size >= 32) {
    uint64_t lanes[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
    // Whole 32-byte stripes: `end - p >= 32` cannot wrap, p never passes end.
    while (end - p >= 32) {
      for (int i = 0; i < 4; ++i) lanes[i] = Round(lanes[i], Load64(p + 8 * i));
      p += 32;
    }
    hash = RotateLeft(lanes[0], 1) + RotateLeft(lanes[1], 7) + RotateLeft(lanes[2], 12) +
           RotateLeft(lanes[3], 18);
    for (int i = 0; i < 4; ++i) hash = MergeRound(hash, lanes[i]);
  } else {
    hash = seed + kPrime5;
  }
  hash += static_cast<uint64_t>(size);
  // A size of 47 leaves 15 bytes after one stripe: one 8-byte step, one 4-byte step, then three
  // single bytes.
  while (end - p >= 8) {
    hash ^= Round(0, Load64(p));
    hash = RotateLeft(hash, 27) * kPrime1 + kPrime4;
    p += 8;
  }
  if (end - p >= 4) {
    hash ^= static_cast<uint64_t>(ReadLe32(p)) * kPrime1;
    hash = RotateLeft(hash, 23) * kPrime2 + kPrime3;
    p += 4;
  }
  while (p < end) {
    hash ^= *p * kPrime5;
    hash = RotateLeft(hash, 11) * kPrime1;
    ++p;
  }
  // The right shifts carry high bits down, which the multiplications alone cannot do.
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace exestub
