/*
 * Checks the resource section writer against images from the fixture builder. Rewritten chains the
 * steps under test: find the slot, lay out the items, install the section header, then copy in
 * directory and data. The first test reads the result back through ReadImageReport, so writer and
 * reader have to agree; the others check that bad items and unsuitable images are refused with a
 * telling error.
 */
#include "pe/resource_section.h"

#include <gtest/gtest.h>

#include <functional>

#include "edition/image_report.h"
#include "exestub/base/byte_order.h"
#include "resource_image_builder.h"

namespace exestub::tool {
namespace {

using test::BuildResourceImage;
using test::FixtureImage;
using test::Id;

// The fixture image with its resources replaced by `items`, each item's data `size` bytes of its
// index: the writer's section on the slot, as build writes it.
std::vector<uint8_t> Rewritten(const std::vector<uint8_t>& image,
                               const std::vector<ResourceItem>& items) {
  ResourceSectionSlot slot;
  std::string error;
  // EXPECT is used because gtest's ASSERT macros return without a value, which a function
  // returning a vector cannot do.
  EXPECT_TRUE(FindResourceSectionSlot(image.data(), image.size(), &slot, &error)) << error;
  ResourceSectionLayout layout;
  EXPECT_TRUE(LayOutResourceSection(items, slot.rva, &layout, &error)) << error;
  std::vector<uint8_t> out(image.begin(), image.begin() + slot.keptLength);
  const uint32_t rawSize = InstallResourceSection(&out, slot, layout.size);
  // The resize zero-fills whatever lies between the kept bytes and the section, and the section
  // itself, so padding between items needs no writing. It must come before the copies below, which
  // write into that space.
  out.resize(slot.fileOffset + rawSize, 0);
  std::copy(layout.directory.begin(), layout.directory.end(), out.begin() + slot.fileOffset);
  for (size_t i = 0; i < items.size(); ++i) {
    // Data offsets follow the order of `items`, not the sorted order of the directory, and count
    // from the start of the section.
    std::fill_n(out.begin() + slot.fileOffset + layout.dataOffsets[i], items[i].size,
                static_cast<uint8_t>(i));
  }
  return out;
}

TEST(ResourceSection, ListsEachLevelInOrderAndPlacesTheDataAsGiven) {
  const FixtureImage fixture = BuildResourceImage(test::EditionResources());
  // Given out of order, as build gives them: small data first, the records last.
  const std::vector<ResourceItem> items = {
      {kRtString, 459, 0, 0, 6},       {kRtIcon, 2, 0, 0, 3},         {kRtIcon, 1, 0, 0, 5},
      {kRtGroupIcon, 25491, 0, 0, 20}, {kRtRcdata, 1000, 0, 1252, 9}, {kRtRcdata, 1001, 0, 1252, 0},
      {kRtRcdata, 1001, 1036, 1252, 1}};
  const std::vector<uint8_t> image = Rewritten(fixture.bytes, items);

  ImageReport report;
  std::string error;
  ASSERT_TRUE(ReadImageReport(image.data(), image.size(), &report, &error)) << error;
  struct Expected {
    uint16_t type, name, language;
    size_t item;
  };
  // Sorted by type number, then name, then language. The last column is the index into `items`,
  // which is also the byte its data was filled with: icon 1 is items[2], five bytes of value 2.
  const Expected expected[] = {{kRtIcon, 1, 0, 2},         {kRtIcon, 2, 0, 1},
                               {kRtString, 459, 0, 0},     {kRtRcdata, 1000, 0, 4},
                               {kRtRcdata, 1001, 0, 5},    {kRtRcdata, 1001, 1036, 6},
                               {kRtGroupIcon, 25491, 0, 3}};
  // Has to stop the test on a mismatch, since the loop indexes both lists by the same counter.
  ASSERT_EQ(report.resources.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const ResourceEntry& e = report.resources[i].entry;
    const ResourceItem& item = items[expected[i].item];
    EXPECT_TRUE(IsId(e.type, expected[i].type) && IsId(e.name, expected[i].name) &&
                IsId(e.language, expected[i].language));
    EXPECT_EQ(e.size, item.size);
    EXPECT_EQ(e.codePage, item.codePage);
    ASSERT_TRUE(e.dataInFile);
    EXPECT_EQ(e.dataOffset % 8, 0u);
    // The item without data skips this loop, but its offset must still lie in the file and be
    // aligned.
    for (size_t k = 0; k < e.size; ++k) ASSERT_EQ(image[e.dataOffset + k], expected[i].item);
  }
  // The section starts on a page in the file, and the headers say what it holds.
  const PeSection& rsrc = report.pe.sections.back();
  EXPECT_EQ(rsrc.name, ".rsrc");
  // The fixture's own .rsrc starts at 0x400, so this fails if the new section simply reuses the
  // old offset.
  EXPECT_EQ(rsrc.pointerToRawData % 4096, 0u);
  EXPECT_EQ(report.pe.sections.size(), 2u);  // the old .rsrc was replaced, not kept
  EXPECT_EQ(DataDirectory(report.pe, kResourceDirectoryIndex).virtualAddress, rsrc.virtualAddress);
}

TEST(ResourceSection, RefusesTheSameKeysTwice) {
  ResourceSectionLayout layout;
  std::string error;
  // The two items differ in code page and size but share type, name and language, which is what
  // makes them duplicates.
  EXPECT_FALSE(LayOutResourceSection({{kRtRcdata, 1000, 0, 1252, 1}, {kRtRcdata, 1000, 0, 0, 2}},
                                     0x3000, &layout, &error));
  EXPECT_NE(error.find("given twice"), std::string::npos) << error;
  // The size alone fits in 32 bits, but added to the section address 0x3000 it gives 0x100002F00,
  // past 4 GiB.
  EXPECT_FALSE(
      LayOutResourceSection({{kRtRcdata, 1000, 0, 0, 0xFFFFFF00u}}, 0x3000, &layout, &error));
  EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
}

TEST(ResourceSectionSlot, RefusesImagesWhoseLayoutItCannotFollow) {
  const std::vector<test::FixtureResource> resources = test::EditionResources();
  // `reason` serves as the trace label and as the text the error must contain, so each image has
  // to fail for its own cause and not an earlier one.
  struct Case {
    const char* reason;
    std::function<std::vector<uint8_t>()> image;
  };
  const Case cases[] = {
      {"signed", [&] { return BuildResourceImage(resources, test::CertificateEntry(40)).bytes; }},
      {"not its last section",
       [&] { return BuildResourceImage(resources, {}, {.relocSection = true}).bytes; }},
      {"bytes behind its last section",
       [&] {
         std::vector<uint8_t> bytes = BuildResourceImage(resources).bytes;
         bytes.push_back(0);
         return bytes;
       }},
      {"COFF symbol table",
       [&] {
         std::vector<uint8_t> bytes = BuildResourceImage(resources).bytes;
         // The field at 0x3C gives the PE header's offset, and 12 bytes on from there lies the
         // COFF header's symbol table pointer. The builder leaves it zero; any other value
         // announces a table.
         WriteLe32(bytes.data() + ReadLe32(bytes.data() + 0x3C) + 12, 0x400);
         return bytes;
       }},
      {"no MZ signature", [] { return std::vector<uint8_t>(64, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::vector<uint8_t> image = c.image();
    ResourceSectionSlot slot;
    std::string error;
    EXPECT_FALSE(FindResourceSectionSlot(image.data(), image.size(), &slot, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace exestub::tool
