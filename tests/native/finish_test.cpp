/*
 * Runs FinishImage on PE images built in memory and checks the bytes it leaves behind, then checks
 * reading and replacing whole files in a temporary directory. Edition builds the fixture; a test
 * overwrites single header fields in it, keeps a copy, has FinishImage work on the buffer in place
 * and compares the two. Entries parses a buffer again, so that moved or patched resources are seen
 * as a reader finds them. The copy has to be taken after the header edits and before the call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "io/whole_file.h"
#include "pe/finish_image.h"
#include "pe/pe_checksum.h"
#include "pe/pe_image.h"
#include "pe/resource_directory.h"
#include "resource_image_builder.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

using test::BuildResourceImage;
using test::FixtureImage;
using test::Id;
using test::Named;

// Three RCDATA entries, one string table and one icon group. The last member of each row is the
// code page: 1001 already carries 1252, so a run with 1252 has two records left to patch, and the
// other two types show that the patch stays within RCDATA.
FixtureImage Edition(const std::vector<uint8_t>& certificate = {},
                     const test::FixtureLayout& layout = {}) {
  return BuildResourceImage(
      {
          {Id(kRtRcdata), Id(1000), 0, {1, 2, 3}, 0},
          {Id(kRtRcdata), Named(u"EXTRA"), 0, {4}, 0},
          {Id(kRtRcdata), Id(1001), 0, {5}, 1252},
          {Id(kRtString), Id(459), 0, {6, 7}, 0},
          {Id(kRtGroupIcon), Id(25491), 0, {8}, 0},
      },
      certificate, layout);
}

// File offsets of the fields the tests change, as the fixture lays its headers out.
constexpr size_t kPeOffset = 0x40;
// The PE signature takes 4 bytes and PointerToSymbolTable sits 8 bytes into the file header behind
// it, so this is 0x4C.
constexpr size_t kSymbolTableField = kPeOffset + 12;
// 24 skips the signature and the 20-byte file header; 60 is the offset of SizeOfHeaders in the
// optional header.
constexpr size_t kSizeOfHeadersField = kPeOffset + 24 + 60;
// The data directories start 96 bytes into a PE32 optional header and take 8 bytes each, the RVA
// and then the size. Index 6 is the debug directory, at 0xE8.
constexpr size_t kDebugDirectoryField = kPeOffset + 24 + 96 + 8 * 6;
// A section header takes 40 bytes. The tests pass field 16 for SizeOfRawData and 20 for
// PointerToRawData; section 0 is .text, 1 is .rsrc and 2 is .reloc, if the layout has one.
size_t SectionField(const FixtureImage& fixture, size_t section, size_t field) {
  return fixture.sectionTableOffset + 40 * section + field;
}

// EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
// After a failed parse the caller still gets a list, perhaps an empty one.
std::vector<ResourceEntry> Entries(const std::vector<uint8_t>& bytes) {
  PeImage image;
  std::string error;
  std::vector<ResourceEntry> entries;
  EXPECT_TRUE(ParsePeImage(bytes.data(), bytes.size(), &image, &error));
  EXPECT_TRUE(ReadResourceDirectory(bytes.data(), bytes.size(), image, &entries, &error));
  return entries;
}

TEST(FinishImage, SetsTheRcdataCodePageOnlyAndStoresTheChecksum) {
  FixtureImage fixture = Edition();
  // A stale CheckSum, as after an edit.
  WriteLe32(&fixture.bytes[fixture.checksumOffset], 0x1234);
  FinishResult result;
  std::string error;
  ASSERT_TRUE(FinishImage(&fixture.bytes, 1252u, &result, &error)) << error;
  EXPECT_EQ(result.patchedEntries, 2u);  // 1001 had it already
  EXPECT_EQ(result.oldChecksum, 0x1234u);
  for (const ResourceEntry& entry : Entries(fixture.bytes)) {
    SCOPED_TRACE(TypeText(entry.type) + " " + KeyText(entry.name));
    EXPECT_EQ(entry.codePage, IsId(entry.type, kRtRcdata) ? 1252u : 0u);
  }
  const uint32_t stored = ReadLe32(&fixture.bytes[fixture.checksumOffset]);
  EXPECT_EQ(stored, result.newChecksum);
  // The buffer now holds the stored sum, so the two agree only because the computation leaves out
  // the field at checksumOffset.
  EXPECT_EQ(stored,
            ComputePeChecksum(fixture.bytes.data(), fixture.bytes.size(), fixture.checksumOffset));

  // A second run changes nothing.
  const std::vector<uint8_t> once = fixture.bytes;
  ASSERT_TRUE(FinishImage(&fixture.bytes, 1252u, &result, &error)) << error;
  EXPECT_EQ(result.patchedEntries, 0u);
  EXPECT_EQ(fixture.bytes, once);
}

TEST(FinishImage, WithoutACodePageOnlyTheChecksumOfAPageAlignedImageChanges) {
  // A debug directory is no bar when nothing moves.
  for (const bool debugDirectory : {false, true}) {
    SCOPED_TRACE(debugDirectory ? "with a debug directory" : "without a debug directory");
    FixtureImage fixture = Edition({}, {0x1000, true});
    if (debugDirectory) {
      WriteLe32(&fixture.bytes[kDebugDirectoryField], 0x2000);
      WriteLe32(&fixture.bytes[kDebugDirectoryField + 4], 28);
    }
    WriteLe32(&fixture.bytes[fixture.checksumOffset], 0);
    // Copied before the run: apart from the CheckSum worked out here, the output has to equal the
    // input, as .rsrc at 0x1000 needs no shift.
    std::vector<uint8_t> expected = fixture.bytes;
    WriteLe32(&expected[fixture.checksumOffset],
              ComputePeChecksum(expected.data(), expected.size(), fixture.checksumOffset));
    FinishResult result;
    std::string error;
    ASSERT_TRUE(FinishImage(&fixture.bytes, std::nullopt, &result, &error)) << error;
    EXPECT_EQ(result.insertedBytes, 0u);
    EXPECT_EQ(fixture.bytes, expected);
  }
}

TEST(FinishImage, MovesTheResourceSectionToAPageBoundaryAndWhatFollowsWithIt) {
  struct Case {
    size_t resourceOffset;
    bool relocSection;
    size_t movedOffset;
  };
  const Case cases[] = {
      {0x400, true, 0x1000},   // as the linker lays out a 512-byte aligned edition
      {0x400, false, 0x1000},  // nothing behind .rsrc
      {0x1200, true, 0x2000},  // one byte past a boundary would move by a page less one
      {0x1000, true, 0x1000},  // already on a boundary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resourceOffset);
    SCOPED_TRACE(c.relocSection ? "with .reloc" : "without .reloc");
    FixtureImage fixture = Edition({}, {c.resourceOffset, c.relocSection});
    // A COFF symbol table behind .rsrc, as in an unstripped image; here 16 bytes into the last
    // section, so that the test sees the pointer follow the bytes it points at.
    const size_t lastOffset = c.relocSection ? c.resourceOffset + 0x200 : c.resourceOffset;
    // With .reloc and .rsrc at 0x400 this is 0x600 + 16 = 0x610, which the shift of 0xC00 takes to
    // 0x1210.
    const size_t symbols = lastOffset + 16;
    WriteLe32(&fixture.bytes[kSymbolTableField], uint32_t(symbols));
    const std::vector<uint8_t> original = fixture.bytes;

    FinishResult result;
    std::string error;
    ASSERT_TRUE(FinishImage(&fixture.bytes, 1252u, &result, &error)) << error;
    const std::vector<uint8_t>& finished = fixture.bytes;
    const size_t shift = c.movedOffset - c.resourceOffset;
    EXPECT_EQ(result.insertedBytes, shift);
    ASSERT_EQ(finished.size(), original.size() + shift);

    // The headers differ in the moved file offsets and the CheckSum only: RVAs, sizes,
    // SizeOfHeaders and SizeOfImage stay.
    std::vector<uint8_t> headers(original.begin(), original.begin() + c.resourceOffset);
    // The prefix copied above runs up to the old start of .rsrc, so it covers the .text bytes as
    // well. With the expected fields patched in, any other changed byte fails the comparison.
    WriteLe32(&headers[SectionField(fixture, 1, 20)], uint32_t(c.movedOffset));
    if (c.relocSection) {
      WriteLe32(&headers[SectionField(fixture, 2, 20)], uint32_t(c.resourceOffset + 0x200 + shift));
    }
    WriteLe32(&headers[kSymbolTableField], uint32_t(symbols + shift));
    WriteLe32(&headers[fixture.checksumOffset], result.newChecksum);
    EXPECT_TRUE(std::equal(headers.begin(), headers.end(), finished.begin()));
    // The inserted gap is all zeros. For the case already on a boundary the range is empty and the
    // check passes.
    EXPECT_TRUE(std::all_of(finished.begin() + c.resourceOffset, finished.begin() + c.movedOffset,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(original.begin() + symbols, original.begin() + symbols + 16,
                           finished.begin() + symbols + shift))
        << "the symbol table pointer follows its bytes";
    if (c.relocSection) {
      EXPECT_TRUE(std::equal(original.begin() + lastOffset, original.end(),
                             finished.begin() + lastOffset + shift))
          << ".reloc moved by the shift, unchanged";
    }
    EXPECT_EQ(result.newChecksum,
              ComputePeChecksum(finished.data(), finished.size(), fixture.checksumOffset));

    // The resources read the same through the moved section, the records with code page 1252.
    const std::vector<ResourceEntry> before = Entries(original);
    const std::vector<ResourceEntry> after = Entries(finished);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(TypeText(after[i].type) + " " + KeyText(after[i].name));
      EXPECT_EQ(TypeText(after[i].type), TypeText(before[i].type));
      EXPECT_EQ(KeyText(after[i].name), KeyText(before[i].name));
      // dataOffset is the position in the file, so it grows by the shift, while the RVA stored in
      // the resource record stays as it was.
      EXPECT_EQ(after[i].dataOffset, before[i].dataOffset + shift);
      ASSERT_EQ(after[i].size, before[i].size);
      EXPECT_TRUE(std::equal(original.begin() + before[i].dataOffset,
                             original.begin() + before[i].dataOffset + before[i].size,
                             finished.begin() + after[i].dataOffset));
      EXPECT_EQ(after[i].codePage, IsId(after[i].type, kRtRcdata) ? 1252u : 0u);
    }

    // A copy, because finished is a reference to the very buffer the second run works on.
    const std::vector<uint8_t> once = finished;
    ASSERT_TRUE(FinishImage(&fixture.bytes, 1252u, &result, &error)) << error;
    EXPECT_EQ(result.insertedBytes, 0u);
    EXPECT_EQ(fixture.bytes, once);
  }
}

TEST(FinishImage, RefusesSignedAndMalformedImagesAndLeavesThemAlone) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const FixtureImage edition = Edition({}, {0x400, true});
  // Each layout the move of .rsrc from 0x400 to 0x1000 cannot follow.
  const auto changed = [&edition](size_t at, uint32_t value) {
    std::vector<uint8_t> bytes = edition.bytes;
    WriteLe32(&bytes[at], value);
    return bytes;
  };
  std::vector<uint8_t> debugDirectory = changed(kDebugDirectoryField, 0x2000);
  WriteLe32(&debugDirectory[kDebugDirectoryField + 4], 28);
  // The base image would move by 0xC00. A resource entry's offset field sits 4 bytes behind the
  // 16-byte directory header; the symbol table at 0x300 lies below 0x400; and 0xFFFFFF00 + 0xC00
  // is 0x100000B00, more than a 32-bit file offset holds.
  const Case cases[] = {
      {"signed", Edition(test::CertificateEntry(300)).bytes},
      {"not a PE image", std::vector<uint8_t>(512, 'x')},
      {"empty", {}},
      {"malformed resource directory", changed(edition.resourceOffset + 16 + 4, 0xFFFFFFF0u)},
      {"a debug directory", debugDirectory},
      {"a symbol table before .rsrc", changed(kSymbolTableField, 0x300)},
      {".text running into .rsrc", changed(SectionField(edition, 0, 16), 0x400)},
      {"headers reaching into .rsrc", changed(kSizeOfHeadersField, 0x600)},
      {"section offsets past 4 GiB", changed(SectionField(edition, 2, 20), 0xFFFFFF00u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.bytes;
    FinishResult result;
    std::string error;
    EXPECT_FALSE(FinishImage(&bytes, 1252u, &result, &error));
    EXPECT_FALSE(error.empty());
    // A refused image has to come back byte for byte, not half moved.
    EXPECT_EQ(bytes, c.bytes);
  }
}

using WholeFileTest = test::TempDirTest;

TEST_F(WholeFileTest, ReplaceKeepsTheModeAndLeavesNoTemporaryFile) {
  const std::string path = (dir_ / "image.exe").string();
  std::string error;
  // Replacing needs an existing file and does not create one.
  ASSERT_TRUE(ReplaceWholeFile(path + ".missing", {1}, &error) == false);
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(test::WriteFileBytes(path, "old contents"));
  // An unusual mode, so that a file newly created with default permissions would not match by
  // chance.
  ASSERT_EQ(chmod(path.c_str(), 0751), 0);
  ASSERT_TRUE(ReplaceWholeFile(path, {'n', 'e', 'w'}, &error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(path, &bytes, &error)) << error;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'n', 'e', 'w'}));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  // Just image.exe may be left: a stray temporary file, or one created by the refused call above,
  // would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(WholeFileTest, ReadRefusesMissingFilesAndDirectories) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(ReadWholeFile((dir_ / "none").string(), &bytes, &error));
  EXPECT_NE(error.find("none"), std::string::npos);
  // Opening a directory for reading can succeed on POSIX systems, with the read failing
  // afterwards, so this differs from the missing file.
  EXPECT_FALSE(ReadWholeFile(dir_.string(), &bytes, &error));
}

}  // namespace
}  // namespace exestub::tool
