#include "pe/pe_checksum.h"

namespace exestub::tool {

uint32_t ComputePeChecksum(const uint8_t* image, size_t length, size_t checksumOffset) {
  return ComputePatchedPeChecksum(image, length, checksumOffset, nullptr, 0);
}

uint32_t ComputePatchedPeChecksum(const uint8_t* image, size_t length, size_t checksumOffset,
                                  const ChecksumPatch* patches, size_t count) {
  uint64_t sum = 0;
  // The four bytes of the CheckSum field count as zero, and a patched field as its value, byte by
  // byte: a field need not start on an even offset (e_lfanew can be odd).
  const auto byteAt = [&](size_t k) -> uint32_t {
    if (k >= checksumOffset && k - checksumOffset < 4) return 0;
    for (size_t p = 0; p < count; ++p) {
      if (k >= patches[p].offset && k - patches[p].offset < 4) {
        return (patches[p].value >> (8 * (k - patches[p].offset))) & 0xFF;
      }
    }
    return image[k];
  };
  for (size_t i = 0; i < length; i += 2) {
    uint32_t word = byteAt(i);
    if (i + 1 < length) word |= byteAt(i + 1) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + length);
}

}  // namespace exestub::tool
