/*
 * Tests the walk over a PE resource tree, from types through names and languages to data entries.
 * Images come from BuildResourceImage; Read() parses the headers and then lists the entries, and
 * many tests patch single fields of a built image first. Layout holds the offsets those patches
 * need. The later tests bound the walk itself: no table is visited twice, and nothing beyond the
 * given length affects the result.
 */
#include "pe/resource_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "resource_image_builder.h"

namespace exestub::tool {
namespace {

using test::BuildResourceImage;
using test::FixtureImage;
using test::FixtureResource;
using test::Id;
using test::Named;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The directory reader needs the parsed headers, so a parse failure ends here. Both steps report
// through the same `error`, and callers cannot tell from the result which one failed.
bool Read(const std::vector<uint8_t>& bytes, std::vector<ResourceEntry>* entries,
          std::string* error) {
  PeImage image;
  if (!ParsePeImage(bytes.data(), bytes.size(), &image, error)) return false;
  return ReadResourceDirectory(bytes.data(), bytes.size(), image, entries, error);
}

TEST(ReadResourceDirectory, ListsEveryDataEntryWithKeysCodePageAndData) {
  // Given out of directory order, so the expected list below depends on sorting and not on the
  // order of insertion. The last resource is empty and must still be listed as lying in the file.
  const FixtureImage fixture = BuildResourceImage({
      {Id(kRtRcdata), Id(1001), 0, Bytes("second"), 1252},
      {Id(kRtRcdata), Id(1000), 0, Bytes("first"), 0},
      {Id(kRtRcdata), Named(u"NAMED\u00e9"), 0, Bytes("by name"), 0},
      {Id(kRtString), Id(459), 0x409, Bytes("us"), 0},
      {Id(kRtString), Id(459), 0, Bytes("neutral"), 0},
      {Named(u"MINE"), Id(1), 0, {}, 0},
  });
  std::vector<ResourceEntry> entries;
  std::string error;
  ASSERT_TRUE(Read(fixture.bytes, &entries, &error)) << error;
  struct Expected {
    std::string type, name;
    uint16_t language;
    std::string data;
    uint32_t codePage;
  };
  // Directory order: names before identifiers at every level, identifiers
  // ascending.
  const Expected expected[] = {
      {"\"MINE\"", "1", 0, "", 0},          {"RT_STRING", "459", 0, "neutral", 0},
      {"RT_STRING", "459", 0x409, "us", 0}, {"RT_RCDATA", "\"NAMED\u00e9\"", 0, "by name", 0},
      {"RT_RCDATA", "1000", 0, "first", 0}, {"RT_RCDATA", "1001", 0, "second", 1252},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const ResourceEntry& e = entries[i];
    EXPECT_EQ(TypeText(e.type), expected[i].type);
    EXPECT_EQ(KeyText(e.name), expected[i].name);
    EXPECT_TRUE(IsId(e.language, expected[i].language));
    EXPECT_EQ(e.codePage, expected[i].codePage);
    // Must stop the test on failure: dataOffset is used for iterator arithmetic just below and
    // means nothing when the data is not in the file.
    ASSERT_TRUE(e.dataInFile);
    EXPECT_EQ(std::string(fixture.bytes.begin() + e.dataOffset,
                          fixture.bytes.begin() + e.dataOffset + e.size),
              expected[i].data);
    // entryOffset is a position in the file, not in the directory, so the code page can be read
    // back, or patched, directly through it.
    EXPECT_EQ(ReadLe32(&fixture.bytes[e.entryOffset + kDataEntryCodePageOffset]), e.codePage);
  }
}

TEST(ReadResourceDirectory, ImageWithoutResourcesHasNone) {
  const FixtureImage fixture = BuildResourceImage({});
  // Starts with one stale element to show that a successful read without resources empties the
  // list.
  std::vector<ResourceEntry> entries(1);
  std::string error;
  EXPECT_TRUE(Read(fixture.bytes, &entries, &error)) << error;
  EXPECT_TRUE(entries.empty());
}

TEST(ReadResourceDirectory, DataOutsideTheFileIsMarkedNotRefused) {
  FixtureImage fixture = BuildResourceImage({{Id(kRtRcdata), Id(1000), 0, Bytes("abc"), 0}});
  std::vector<ResourceEntry> entries;
  std::string error;
  ASSERT_TRUE(Read(fixture.bytes, &entries, &error));
  // A data entry holds the RVA and then, at +4, the size. No section can hold this many bytes, yet
  // the entry itself is intact, so the read succeeds.
  WriteLe32(&fixture.bytes[entries[0].entryOffset + 4], 0x7FFFFFFF);  // size
  ASSERT_TRUE(Read(fixture.bytes, &entries, &error)) << error;
  EXPECT_FALSE(entries[0].dataInFile);
}

// Offsets (from the directory's start) of the first entry of the root, of the
// first name table and of the first language table, in the fixture's layout.
struct Layout {
  // A file offset; the other members are relative to it and must be added to it before indexing
  // the image.
  size_t root;
  uint32_t rootEntry, nameTable, nameEntry, languageTable, languageEntry;
};
// A table is a 16-byte header followed by 8-byte entries: the name or identifier, then at +4 an
// offset whose high bit marks another table. The mask removes that bit. Needs an undamaged image,
// since it follows those offsets without checks.
Layout LayoutOf(const FixtureImage& f) {
  Layout l;
  l.root = f.resourceOffset;
  l.rootEntry = 16;
  l.nameTable = ReadLe32(&f.bytes[l.root + l.rootEntry + 4]) & 0x7FFFFFFF;
  l.nameEntry = l.nameTable + 16;
  l.languageTable = ReadLe32(&f.bytes[l.root + l.nameEntry + 4]) & 0x7FFFFFFF;
  l.languageEntry = l.languageTable + 16;
  return l;
}

TEST(ReadResourceDirectory, RefusesMalformedDirectories) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, const Layout&)> damage;
  };
  // Each case breaks one rule of the tree: counts and offsets stay inside the directory, tables
  // lead down exactly three levels, and only the third leads to data. An offset of 0x80000000 is a
  // table at 0, the root, and would loop. In the last case 0x58 + 96 + 16 is directory entry 2,
  // the resource directory.
  const Case cases[] = {
      {"root entry count beyond the directory",
       [](auto& b, const Layout& l) {
         // Bytes 14 and 15 count the entries with identifiers; 0xFFFF of them would need 524280
         // bytes.
         b[l.root + 14] = 0xFF;
         b[l.root + 15] = 0xFF;
       }},
      {"name table beyond the directory",
       [](auto& b, const Layout& l) { WriteLe32(&b[l.root + l.rootEntry + 4], 0xFFFFFFF0u); }},
      {"string name offset beyond the directory",
       [](auto& b, const Layout& l) { WriteLe32(&b[l.root + l.nameEntry], 0x8000FFF0u); }},
      {"string name length beyond the directory",
       [](auto& b, const Layout& l) {
         // The data "abc" read as a name: 0x6261 code units, far past the
         // directory's end.
         const uint32_t dataEntry = ReadLe32(&b[l.root + l.languageEntry + 4]);
         // The data entry stores an RVA, while name offsets count from the directory's start;
         // subtracting the section's address 0x2000 converts one to the other.
         const uint32_t data = ReadLe32(&b[l.root + dataEntry]) - 0x2000;
         WriteLe32(&b[l.root + l.nameEntry], 0x80000000u | data);
       }},
      {"data entry beyond the directory",
       [](auto& b, const Layout& l) { WriteLe32(&b[l.root + l.languageEntry + 4], 0x7FFFFFF0u); }},
      {"a name entry pointing back at the root",
       [](auto& b, const Layout& l) { WriteLe32(&b[l.root + l.nameEntry + 4], 0x80000000u); }},
      {"a language entry pointing at a table",
       [](auto& b, const Layout& l) {
         WriteLe32(&b[l.root + l.languageEntry + 4], 0x80000000u | l.nameTable);
       }},
      {"a data entry at the type level",
       [](auto& b, const Layout& l) { WriteLe32(&b[l.root + l.rootEntry + 4], l.languageEntry); }},
      {"directory RVA outside every section",
       [](auto& b, const Layout&) { WriteLe32(&b[0x58 + 96 + 16], 0x00900000u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureImage fixture = BuildResourceImage({{Id(kRtRcdata), Id(1000), 0, Bytes("abc"), 0}});
    // LayoutOf runs as an argument, before the damage, so its offsets come from intact tables.
    c.damage(fixture.bytes, LayoutOf(fixture));
    const std::vector<uint8_t> exact(fixture.bytes.begin(), fixture.bytes.end());
    std::vector<ResourceEntry> entries;
    std::string error;
    EXPECT_FALSE(Read(exact, &entries, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ReadResourceDirectory, SharedTablesCannotMultiplyTheWalk) {
  // Types that all lead to one name table would walk it once per type, and
  // nested sharing would multiply that; every table may be reached once only.
  std::vector<FixtureResource> resources;
  for (uint16_t type = 1; type <= 100; ++type) resources.push_back({Id(type), Id(1), 0, {}, 0});
  FixtureImage fixture = BuildResourceImage(resources);
  const Layout l = LayoutOf(fixture);
  // Entry 0 keeps its own table and the other 99 are pointed at the same one, so the second type
  // already reaches a table that was visited. For i = 1 the patched field is at 16 + 8 + 4 = 28
  // from the root.
  for (uint32_t i = 1; i < 100; ++i) {
    WriteLe32(&fixture.bytes[l.root + 16 + 8 * i + 4], 0x80000000u | l.nameTable);
  }
  std::vector<ResourceEntry> entries;
  std::string error;
  EXPECT_FALSE(Read(fixture.bytes, &entries, &error));
  EXPECT_NE(error.find("twice"), std::string::npos) << error;
}

// Everything a read gave, as one string: success, the error or each entry's every field.
std::string Outcome(const uint8_t* view, size_t length) {
  PeImage image;
  std::vector<ResourceEntry> entries;
  std::string error;
  if (!ParsePeImage(view, length, &image, &error) ||
      !ReadResourceDirectory(view, length, image, &entries, &error)) {
    return "refused: " + error;
  }
  std::string text = "read:";
  for (const ResourceEntry& e : entries) {
    text += " " + TypeText(e.type) + "/" + KeyText(e.name) + "/" + KeyText(e.language) + " rva " +
            std::to_string(e.dataRva) + " size " + std::to_string(e.size) + " cp " +
            std::to_string(e.codePage) + " at " + std::to_string(e.entryOffset) +
            (e.dataInFile ? " data " + std::to_string(e.dataOffset) : " outside");
  }
  return text;
}

TEST(ReadResourceDirectory, NoTruncationReadsPastTheEnd) {
  const FixtureImage fixture = BuildResourceImage({
      {Id(kRtRcdata), Id(1000), 0, Bytes("abc"), 0},
      {Id(kRtRcdata), Named(u"X"), 0, Bytes("d"), 0},
  });
  std::vector<ResourceEntry> all;
  std::string error;
  ASSERT_TRUE(Read(fixture.bytes, &all, &error)) << error;
  // The file offset just past the last data entry; shorter prefixes must be refused.
  size_t lastEntryEnd = 0;
  for (const ResourceEntry& e : all) {
    lastEntryEnd = std::max(lastEntryEnd, e.entryOffset + kResourceDataEntrySize);
  }
  // The directory's tables and entries, and a little of the data. A read of the first `length`
  // bytes may look at those only: the same bytes followed by zeros or by 0xFF give the same
  // outcome, and so does a buffer of exactly `length` bytes (which ASan also watches).
  for (size_t length = fixture.resourceOffset; length < fixture.resourceOffset + 0x100; ++length) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> exact(fixture.bytes.begin(), fixture.bytes.begin() + length);
    // These two keep the full size but are passed with `length`, so a read beyond it meets 0x00 in
    // one and 0xFF in the other instead of ending the run.
    std::vector<uint8_t> zeros = fixture.bytes;
    std::vector<uint8_t> ones = fixture.bytes;
    std::fill(zeros.begin() + length, zeros.end(), 0x00);
    std::fill(ones.begin() + length, ones.end(), 0xFF);
    const std::string outcome = Outcome(exact.data(), exact.size());
    EXPECT_EQ(Outcome(zeros.data(), length), outcome);
    EXPECT_EQ(Outcome(ones.data(), length), outcome);
    // Without every data entry in the file there is no directory to give.
    if (length < lastEntryEnd) {
      // rfind with position 0 matches only at the front, which makes this a test for the prefix.
      // Longer prefixes may succeed or not; for them only equal outcomes are required.
      EXPECT_EQ(outcome.rfind("refused: ", 0), 0u) << outcome;
    }
  }
}

TEST(Utf8FromUtf16, EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(Utf8FromUtf16(u"A\u00e9\u20ac"), "A\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(Utf8FromUtf16(u"\U0001F600"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
}

}  // namespace
}  // namespace exestub::tool
