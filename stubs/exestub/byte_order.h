// Fixed-width reads from file bytes: PE headers are little-endian, the DER lengths and the tag
// block's text length big-endian. Byte by byte, so no alignment is assumed.
#pragma once
#include <cstdint>

namespace exestub::byte_order {

[[nodiscard]] inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

[[nodiscard]] inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

[[nodiscard]] inline uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace exestub::byte_order
