#include "pe/pe_checksum.h"

namespace exestub::tool {

uint32_t ComputePeChecksum(const uint8_t* image, size_t length, size_t checksumOffset) {
  uint64_t sum = 0;
  // The four bytes of the CheckSum field count as zero, byte by byte: the field need not start
  // on an even offset (e_lfanew can be odd).
  const auto byteAt = [&](size_t k) -> uint32_t {
    return k >= checksumOffset && k - checksumOffset < 4 ? 0 : image[k];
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
