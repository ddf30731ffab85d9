#include "pe/pe_checksum.h"

#include <algorithm>
#include <vector>

namespace exestub::tool {

uint32_t ComputePeChecksum(const uint8_t* image, size_t length, size_t checksumOffset) {
  return ComputePatchedPeChecksum(image, length, checksumOffset, nullptr, 0);
}

uint32_t ComputePatchedPeChecksum(const uint8_t* image, size_t length, size_t checksumOffset,
                                  const ChecksumPatch* patches, size_t count) {
  // Adding the 16-bit words with the carries folded back in after every addition gives the plain
  // sum folded at the end (both are the total modulo 0xFFFF, with 0xFFFF for a non-zero
  // multiple), so the words are summed plainly and folded once.
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += image[i] | (uint32_t{image[i + 1]} << 8);
  if (i < length) sum += image[i];  // an odd last byte: a word with a zero high byte

  // Then each byte of the CheckSum field counts as zero and each byte of a patched field as its
  // value (the first patch that holds it), byte by byte: a field need not start on an even offset
  // (e_lfanew can be odd).
  const auto counted = [&](size_t k) -> uint32_t {
    if (k >= checksumOffset && k - checksumOffset < 4) return 0;
    for (size_t p = 0; p < count; ++p) {
      if (k >= patches[p].offset && k - patches[p].offset < 4) {
        return (patches[p].value >> (8 * (k - patches[p].offset))) & 0xFF;
      }
    }
    return image[k];
  };
  std::vector<size_t> fieldBytes;
  for (size_t p = 0; p <= count; ++p) {
    const size_t start = p == 0 ? checksumOffset : patches[p - 1].offset;
    for (size_t k = start; k < length && k - start < 4; ++k) fieldBytes.push_back(k);
  }
  std::sort(fieldBytes.begin(), fieldBytes.end());
  fieldBytes.erase(std::unique(fieldBytes.begin(), fieldBytes.end()), fieldBytes.end());
  for (const size_t k : fieldBytes) {
    const unsigned shift = (k & 1) != 0 ? 8 : 0;  // the high or the low byte of its word
    sum = sum - (uint64_t{image[k]} << shift) + (uint64_t{counted(k)} << shift);
  }

  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + length);
}

}  // namespace exestub::tool
