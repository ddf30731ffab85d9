#include "pe/pe_image.h"

#include <gtest/gtest.h>

#include <functional>

#include "resource_image_builder.h"

namespace exestub::tool {
namespace {

using test::BuildResourceImage;
using test::FixtureResource;
using test::Id;

std::vector<uint8_t> SmallImage() {
  return BuildResourceImage({{Id(kRtRcdata), Id(1000), 0, {1, 2, 3}, 0}}).bytes;
}

TEST(ParsePeImage, ReadsHeadersSectionsAndDirectories) {
  const test::FixtureImage fixture = BuildResourceImage({{Id(kRtRcdata), Id(1000), 0, {1}, 0}});
  PeImage image;
  std::string error;
  ASSERT_TRUE(ParsePeImage(fixture.bytes.data(), fixture.bytes.size(), &image, &error)) << error;
  EXPECT_EQ(image.peOffset, 0x40u);
  EXPECT_EQ(image.machine, 0x14C);
  EXPECT_EQ(image.optionalMagic, kPe32Magic);
  EXPECT_EQ(image.subsystem, 2);
  EXPECT_EQ(image.checksumOffset, fixture.checksumOffset);
  EXPECT_EQ(image.checksum, ReadLe32(fixture.bytes.data() + fixture.checksumOffset));
  ASSERT_EQ(image.dataDirectories.size(), 16u);
  EXPECT_EQ(DataDirectory(image, kResourceDirectoryIndex).virtualAddress, 0x2000u);
  EXPECT_EQ(DataDirectory(image, 99).virtualAddress, 0u);
  ASSERT_EQ(image.sections.size(), 2u);
  EXPECT_EQ(image.sections[1].name, ".rsrc");
  EXPECT_EQ(image.sections[1].pointerToRawData, fixture.resourceOffset);
}

TEST(ParsePeImage, RefusesMalformedHeaders) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"shorter than a DOS header", [](auto& b) { b.resize(63); }},
      {"no MZ", [](auto& b) { b[1] = 'z'; }},
      {"e_lfanew near 2^32", [](auto& b) { WriteLe32(&b[60], 0xFFFFFFF0u); }},
      {"e_lfanew past the end", [](auto& b) { WriteLe32(&b[60], uint32_t(b.size()) - 8); }},
      {"PE followed by a non-zero byte", [](auto& b) { b[0x43] = 1; }},
      {"optional header past the end", [](auto& b) { b.resize(0x40 + 24 + 100); }},
      {"PE32+ optional header too short for its directory count",
       [](auto& b) {
         b[0x59] = 0x02;
         b[0x40 + 20] = 108;
       }},
      {"unknown optional magic", [](auto& b) { b[0x58] = 0x07; }},
      {"more than 16 data directories", [](auto& b) { WriteLe32(&b[0x58 + 92], 17); }},
      {"data directories past the optional header", [](auto& b) { b[0x40 + 20] = 100; }},
      {"section table past the end",
       [](auto& b) {
         b[0x46] = 0xFF;
         b[0x47] = 0xFF;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = SmallImage();
    c.damage(bytes);
    // An exact-size copy, so that the sanitizer sees a read past the end.
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    PeImage image;
    std::string error;
    EXPECT_FALSE(ParsePeImage(exact.data(), exact.size(), &image, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ParsePeImage, EveryTruncationBeforeTheSectionTableEndIsRefused) {
  const std::vector<uint8_t> bytes = SmallImage();
  const size_t sectionTableEnd = 0x40 + 24 + 224 + 2 * 40;
  for (size_t length = 0; length <= sectionTableEnd; ++length) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + length);
    PeImage image;
    std::string error;
    EXPECT_EQ(ParsePeImage(prefix.data(), prefix.size(), &image, &error),
              length == sectionTableEnd);
  }
}

TEST(RvaToFileOffset, MapsOnlyRangesInsideOneSectionsFileData) {
  const test::FixtureImage fixture = BuildResourceImage({{Id(kRtRcdata), Id(1000), 0, {1}, 0}});
  PeImage image;
  std::string error;
  ASSERT_TRUE(ParsePeImage(fixture.bytes.data(), fixture.bytes.size(), &image, &error));
  const PeSection& rsrc = image.sections[1];
  struct Case {
    uint32_t rva;
    uint32_t size;
    size_t length;
    bool found;
  };
  const size_t full = fixture.bytes.size();
  // The raw size is whole sectors and below the section's page: all of it is mapped from the file,
  // past the virtual size too.
  ASSERT_EQ(rsrc.sizeOfRawData % 512, 0u);
  ASSERT_LT(rsrc.virtualSize, rsrc.sizeOfRawData);
  const uint32_t rawEnd = rsrc.virtualAddress + rsrc.sizeOfRawData;
  const Case cases[] = {
      {rsrc.virtualAddress, 16, full, true},
      {rsrc.virtualAddress + rsrc.virtualSize - 4, 4, full, true},  // ends at the virtual size
      {rsrc.virtualAddress + rsrc.virtualSize - 4, 5, full, true},  // the loader maps the rest
      {rawEnd - 4, 4, full, true},                                  // ends at the raw data's end
      {rawEnd - 4, 5, full, false},                                 // one byte past it
      {rsrc.virtualAddress, 0xFFFFFFFFu, full, false},
      {0xFFFFFFF0u, 0x20, full, false},
      {0x10, 4, full, false},                                       // in the headers
      {rsrc.virtualAddress, 16, rsrc.pointerToRawData + 8, false},  // file cut inside it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.rva << " " << c.size);
    size_t offset = 12345;
    EXPECT_EQ(RvaToFileOffset(image, c.length, c.rva, c.size, &offset), c.found);
    if (c.found) {
      EXPECT_EQ(offset, rsrc.pointerToRawData + (c.rva - rsrc.virtualAddress));
    } else {
      EXPECT_EQ(offset, 12345u);
    }
  }
}

// Headers as an editor such as UpdateResource can leave them: a raw size that is no whole number
// of sectors, a raw data pointer inside a sector, a virtual size below the raw size. The loader
// maps the raw data by whole 512-byte sectors, from the sector the pointer lies in, up to the
// section's pages; the last byte of the section's file data is found where the loader finds it.
TEST(RvaToFileOffset, FindsTheBytesWhereTheLoaderMapsThem) {
  struct Case {
    const char* what;
    uint32_t rawSize;         // SizeOfRawData (built: 512)
    uint32_t pointerDelta;    // added to PointerToRawData (the data itself does not move)
    uint32_t virtualSize;     // 0: left as built
    uint32_t rvaFromStart;    // the byte looked up, from the section's virtual address
    int64_t expectedFromRaw;  // its file offset from the built PointerToRawData; -1: not found
  };
  const Case cases[] = {
      {"raw size one byte short of its sector", 511, 0, 0, 510, 510},
      {"raw size one byte short: the sector's last byte", 511, 0, 0, 511, 511},
      {"raw size 1: its whole sector", 1, 0, 0, 511, 511},
      {"raw size 511: not the next sector", 511, 0, 0, 512, -1},
      {"pointer inside its sector: read from the sector's start", 512, 0x10, 0, 0, 0},
      {"virtual size 1: its page, within the raw data", 512, 0, 1, 511, 511},
      {"virtual size 1: not past the raw data", 512, 0, 1, 512, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FixtureImage fixture =
        BuildResourceImage({{Id(kRtRcdata), Id(1000), 0, std::vector<uint8_t>(300, 7), 0}});
    const size_t header = fixture.sectionTableOffset + 40;  // .rsrc, the second section
    uint8_t* bytes = fixture.bytes.data();
    const uint32_t pointer = ReadLe32(bytes + header + 20);
    ASSERT_EQ(ReadLe32(bytes + header + 16), 512u);
    WriteLe32(bytes + header + 16, c.rawSize);
    WriteLe32(bytes + header + 20, pointer + c.pointerDelta);
    if (c.virtualSize != 0) WriteLe32(bytes + header + 8, c.virtualSize);
    PeImage image;
    std::string error;
    ASSERT_TRUE(ParsePeImage(bytes, fixture.bytes.size(), &image, &error)) << error;
    size_t offset = 0;
    const bool found = RvaToFileOffset(
        image, fixture.bytes.size(), image.sections[1].virtualAddress + c.rvaFromStart, 1, &offset);
    EXPECT_EQ(found, c.expectedFromRaw >= 0);
    if (found) {
      EXPECT_EQ(offset, pointer + c.expectedFromRaw);
    }
  }
}

}  // namespace
}  // namespace exestub::tool
