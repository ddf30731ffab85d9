// FindPeHeaders and ReadStoredChecksum on small images built in memory. Every
// case is read from a buffer of exactly its length, so AddressSanitizer reports
// any read past the end.
#include "exestub/selfinspect/image_headers.h"

#include <gtest/gtest.h>

#include "pe_fixture.h"

namespace exestub {
namespace {

using test::Bytes;
using test::kFixturePeOffset;

// Growing fills with zeros, which is also what gives the 64-byte MZ case its e_lfanew of 0. The
// copy matters when shrinking: resize keeps the old allocation, and a read past the new length
// could go unreported.
Bytes Resized(Bytes bytes, size_t length) {
  bytes.resize(length, 0);
  return Bytes(bytes.begin(), bytes.end());  // capacity == size
}

// e_lfanew occupies bytes 60 to 63 of the DOS header, so the buffer needs at least 64 bytes.
Bytes WithLfanew(Bytes bytes, uint32_t lfanew) {
  test::PutLe32(&bytes, 60, lfanew);
  return bytes;
}

Bytes WithByte(Bytes bytes, size_t offset, uint8_t value) {
  bytes[offset] = value;
  return bytes;
}

TEST(FindPeHeaders, TestsEachHeaderInTurn) {
  const Bytes image = test::MinimalPeImage(0x00012345);
  Bytes mzOnly = {'M', 'Z'};
  struct Case {
    const char* name;
    Bytes bytes;
    bool found;
  };
  // At 63 bytes e_lfanew is cut off. 0xFFFFFFF0 + 160 would wrap to 0x90 in 32 bits, which lies
  // inside the image, so a bounds test on the wrapped sum would let that case through.
  const Case cases[] = {
      {"a minimal image", image, true},
      {"empty", {}, false},
      {"63 bytes starting MZ", Resized(mzOnly, 63), false},
      {"64 bytes starting MZ (e_lfanew 0 + 160 is past the end)", Resized(mzOnly, 64), false},
      {"no MZ", WithByte(image, 0, 'Z'), false},
      {"e_lfanew + 160 equal to the length", Resized(image, kFixturePeOffset + 160), true},
      {"one byte shorter", Resized(image, kFixturePeOffset + 159), false},
      {"e_lfanew 0xFFFFFFF0", WithLfanew(image, 0xFFFFFFF0u), false},
      {"e_lfanew past the end", WithLfanew(image, 0x10000), false},
      {"PE\\0\\1", WithByte(image, kFixturePeOffset + 3, 1), false},
      {"PE\\1\\0", WithByte(image, kFixturePeOffset + 2, 1), false},
      {"PX\\0\\0", WithByte(image, kFixturePeOffset + 1, 'X'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes exact(c.bytes.begin(), c.bytes.end());
    // A marker value set beforehand, so that a write by a failed call shows up below.
    uint32_t peOffset = 0xDEAD;
    uint32_t checksum = 0xDEAD;
    const uint32_t length = static_cast<uint32_t>(exact.size());
    EXPECT_EQ(FindPeHeaders(exact.data(), length, &peOffset), c.found);
    EXPECT_EQ(ReadStoredChecksum(exact.data(), length, &checksum), c.found);
    // Out-values are written on success only.
    EXPECT_EQ(peOffset, c.found ? kFixturePeOffset : 0xDEADu);
    EXPECT_EQ(checksum, c.found ? 0x00012345u : 0xDEADu);
  }
}

TEST(ReadStoredChecksum, GivesTheFieldAsStoredEvenWhenZero) {
  // Zero is a possible stored value, so success has to be read from the return value and not from
  // the checksum.
  for (uint32_t stored : {0u, 0xFFFFFFFFu, 0x0001F00Du}) {
    const Bytes image = test::MinimalPeImage(stored);
    uint32_t checksum = 0xDEAD;
    ASSERT_TRUE(ReadStoredChecksum(image.data(), static_cast<uint32_t>(image.size()), &checksum));
    EXPECT_EQ(checksum, stored);
  }
}

}  // namespace
}  // namespace exestub
