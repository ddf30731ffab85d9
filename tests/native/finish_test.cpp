#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "finish_image.h"
#include "pe_checksum.h"
#include "pe_image.h"
#include "resource_directory.h"
#include "resource_image_builder.h"
#include "test_files.h"
#include "whole_file.h"

namespace exestub::tool {
namespace {

using test::BuildResourceImage;
using test::FixtureImage;
using test::Id;
using test::Named;

FixtureImage Edition(const std::vector<uint8_t>& certificate = {}) {
  return BuildResourceImage(
      {
          {Id(kRtRcdata), Id(1000), 0, {1, 2, 3}, 0},
          {Id(kRtRcdata), Named(u"EXTRA"), 0, {4}, 0},
          {Id(kRtRcdata), Id(1001), 0, {5}, 1252},
          {Id(kRtString), Id(459), 0, {6, 7}, 0},
          {Id(kRtGroupIcon), Id(25491), 0, {8}, 0},
      },
      certificate);
}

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
  EXPECT_EQ(stored,
            ComputePeChecksum(fixture.bytes.data(), fixture.bytes.size(), fixture.checksumOffset));

  // A second run changes nothing.
  const std::vector<uint8_t> once = fixture.bytes;
  ASSERT_TRUE(FinishImage(&fixture.bytes, 1252u, &result, &error)) << error;
  EXPECT_EQ(result.patchedEntries, 0u);
  EXPECT_EQ(fixture.bytes, once);
}

TEST(FinishImage, WithoutACodePageOnlyTheChecksumChanges) {
  FixtureImage fixture = Edition();
  WriteLe32(&fixture.bytes[fixture.checksumOffset], 0);
  std::vector<uint8_t> expected = fixture.bytes;
  WriteLe32(&expected[fixture.checksumOffset],
            ComputePeChecksum(expected.data(), expected.size(), fixture.checksumOffset));
  FinishResult result;
  std::string error;
  ASSERT_TRUE(FinishImage(&fixture.bytes, std::nullopt, &result, &error)) << error;
  EXPECT_EQ(fixture.bytes, expected);
}

TEST(FinishImage, RefusesSignedAndMalformedImagesAndLeavesThemAlone) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> badDirectory = Edition().bytes;
  WriteLe32(&badDirectory[Edition().resourceOffset + 16 + 4], 0xFFFFFFF0u);
  const Case cases[] = {
      {"signed", Edition(test::CertificateEntry(300)).bytes},
      {"not a PE image", std::vector<uint8_t>(512, 'x')},
      {"empty", {}},
      {"malformed resource directory", badDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.bytes;
    FinishResult result;
    std::string error;
    EXPECT_FALSE(FinishImage(&bytes, 1252u, &result, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(bytes, c.bytes);
  }
}

using WholeFileTest = test::TempDirTest;

TEST_F(WholeFileTest, ReplaceKeepsTheModeAndLeavesNoTemporaryFile) {
  const std::string path = (dir_ / "image.exe").string();
  std::string error;
  ASSERT_TRUE(ReplaceWholeFile(path + ".missing", {1}, &error) == false);
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(test::WriteFileBytes(path, "old contents"));
  ASSERT_EQ(chmod(path.c_str(), 0751), 0);
  ASSERT_TRUE(ReplaceWholeFile(path, {'n', 'e', 'w'}, &error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(path, &bytes, &error)) << error;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'n', 'e', 'w'}));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(WholeFileTest, ReadRefusesMissingFilesAndDirectories) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(ReadWholeFile((dir_ / "none").string(), &bytes, &error));
  EXPECT_NE(error.find("none"), std::string::npos);
  EXPECT_FALSE(ReadWholeFile(dir_.string(), &bytes, &error));
}

}  // namespace
}  // namespace exestub::tool
