// The PE checksum summed in one pass and folded once gives what the word-by-word definition gives
// (carries folded after every word, the CheckSum field as zero), for every length parity, an odd
// field offset and patched fields that overlap it or run past the end of the file.
#include "pe/pe_checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace exestub::tool {
namespace {

// The definition, byte by byte: the CheckSum field as zero, a patched byte as its value.
uint32_t DefinitionChecksum(const std::vector<uint8_t>& image, size_t checksumOffset,
                            const std::vector<ChecksumPatch>& patches) {
  const auto byteAt = [&](size_t k) -> uint32_t {
    if (k >= checksumOffset && k - checksumOffset < 4) return 0;
    for (const ChecksumPatch& patch : patches) {
      if (k >= patch.offset && k - patch.offset < 4) {
        return (patch.value >> (8 * (k - patch.offset))) & 0xFF;
      }
    }
    return image[k];
  };
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    uint32_t word = byteAt(i);
    if (i + 1 < image.size()) word |= byteAt(i + 1) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

TEST(ComputePatchedPeChecksum, GivesTheWordByWordSum) {
  struct Case {
    size_t length;
    uint8_t fill;  // 0xFF: every addition carries; 0x00: pseudo-random bytes instead
    size_t checksumOffset;
    std::vector<ChecksumPatch> patches;
  };
  const Case cases[] = {
      {0, 0x00, 0, {}},
      {1, 0x7F, 8, {}},
      {3, 0xFF, 1, {}},
      {4096, 0xFF, 216, {}},
      {4097, 0xFF, 217, {{4095, 0x12345678}}},                   // odd offsets, past the end
      {6001, 0x00, 88, {{90, 0xFFFFFFFF}, {5000, 0xA5A5A5A5}}},  // overlapping the CheckSum
      {6000, 0x00, 88, {{5000, 0x1}, {5002, 0xFFFF0000}}},       // overlapping each other
  };
  uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, CheckSum at " +
                 std::to_string(c.checksumOffset));
    std::vector<uint8_t> image(c.length, c.fill);
    if (c.fill == 0) {
      for (uint8_t& byte : image) byte = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    }
    EXPECT_EQ(ComputePatchedPeChecksum(image.data(), image.size(), c.checksumOffset,
                                       c.patches.data(), c.patches.size()),
              DefinitionChecksum(image, c.checksumOffset, c.patches));
    if (c.patches.empty()) {
      EXPECT_EQ(ComputePeChecksum(image.data(), image.size(), c.checksumOffset),
                DefinitionChecksum(image, c.checksumOffset, {}));
    }
  }
}

}  // namespace
}  // namespace exestub::tool
