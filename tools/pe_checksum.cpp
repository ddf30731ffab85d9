#include "pe_checksum.h"

namespace exestub::tool {

uint32_t ComputePeChecksum(const uint8_t* image, size_t length, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < length; i += 2) {
    // The four bytes of the CheckSum field count as zero.
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    uint32_t word = image[i];
    if (i + 1 < length) word |= static_cast<uint32_t>(image[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + length);
}

}  // namespace exestub::tool
