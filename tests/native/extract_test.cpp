/*
 * Checks how the records in an edition image become files in a folder. Each image is built in
 * memory and read into an ImageReport; PlanExtraction turns the report into an ordered list of
 * files, and WritePlannedFiles writes that list into an opened Directory. The image's bytes are
 * passed to the writing step again, so they must live until it is done. A refused plan ends the
 * work before the folder is opened, while a write that fails halfway has to take back the files it
 * created.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "edition/record_extraction.h"
#include "resource_image_builder.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;
using test::BuildResourceImage;
using test::EditionResources;
using test::FixtureImage;
using test::FixtureResource;
using test::Id;
using test::Named;
using test::PayloadRecordBytes;

class ExtractTest : public test::TempDirTest {
 protected:
  // Plans and writes the image of `resources` into the directory; the error, or "" on success.
  std::string Extract(const std::vector<FixtureResource>& resources) {
    const FixtureImage fixture = BuildResourceImage(resources);
    ImageReport report;
    std::string error;
    EXPECT_TRUE(ReadImageReport(fixture.bytes.data(), fixture.bytes.size(), &report, &error));
    std::vector<PlannedFile> files;
    if (!PlanExtraction(report, &files, &error)) {
      EXPECT_TRUE(files.empty());
      return error;
    }
    // Opened only once the plan stands, so a refused image never touches the folder.
    Directory dir;
    if (!dir.Open(dir_.string(), &error) ||
        !WritePlannedFiles(fixture.bytes.data(), dir, files, &error)) {
      return error;
    }
    return "";
  }

  // A map of the whole folder, so a comparison also finds files that should not be there.
  std::map<std::string, std::string> Contents() const { return test::FilesBelow(dir_); }
};

FixtureResource Record(uint16_t id, const std::string& name, const std::string& data) {
  return {Id(kRtRcdata), Id(id), 0, PayloadRecordBytes(name, data), 1252};
}

TEST_F(ExtractTest, WritesEveryRecordAndPassesOverOtherResources) {
  std::vector<FixtureResource> resources = EditionResources();
  // No record: it lacks the four bytes "bRES" at its front and is passed over. With them and too
  // short, a resource is refused instead, as a later test shows.
  resources.push_back({Id(kRtRcdata), Id(1003), 0, {'n', 'o', 'p', 'e'}, 1252});
  resources.push_back({Id(kRtRcdata), Named(u"BYNAME"), 0, PayloadRecordBytes("n.txt", "n"), 0});
  // The version and flags are not read.
  resources.push_back({Id(kRtRcdata), Id(1004), 0, PayloadRecordBytes("v.txt", "v", 0, 7, 3), 0});
  // Longer than the new page, so that bytes of the old file would show if it were overwritten
  // without being cut.
  std::ofstream(dir_ / "page.html") << "an older and longer file";
  ASSERT_EQ(Extract(resources), "");
  const std::map<std::string, std::string> expected = {
      {"BrelixUpdater.exe", "MZ updater"},
      {"page.html", "<html></html>"},
      {"empty.gif", ""},
      {"n.txt", "n"},
      {"v.txt", "v"},
  };
  EXPECT_EQ(Contents(), expected);
}

TEST_F(ExtractTest, FollowsTheBootstrapsOrderAndNameRules) {
  std::vector<PlannedFile> files;
  std::string error;
  // The resources stand out of order here, and the plan sorts them. A.TXT stays in it as a second
  // a.txt, and since the later entry is written last, its data remains.
  const FixtureImage fixture = BuildResourceImage({
      Record(1001, "b.txt", "second"),
      Record(1000, "a.txt", "first"),
      Record(1002, "A.TXT", "later wins"),
      {Id(kRtRcdata), Named(u"Z"), 0, PayloadRecordBytes("z.txt", "z"), 0},
      {Id(kRtRcdata), Id(1004), 1033, PayloadRecordBytes("us.txt", "us"), 0},
      {Id(kRtRcdata), Id(1004), 0, PayloadRecordBytes("neutral.txt", "neutral"), 0},
  });
  ImageReport report;
  ASSERT_TRUE(ReadImageReport(fixture.bytes.data(), fixture.bytes.size(), &report, &error));
  ASSERT_TRUE(PlanExtraction(report, &files, &error)) << error;
  std::vector<std::string> names;
  for (const PlannedFile& file : files) names.push_back(file.name);
  // String names first, then identifiers ascending; a name differing only in case takes the
  // first spelling; one language per identifier, the neutral one.
  EXPECT_EQ(names, (std::vector<std::string>{"z.txt", "a.txt", "b.txt", "a.txt", "neutral.txt"}));
  Directory dir;
  ASSERT_TRUE(dir.Open(dir_.string(), &error)) << error;
  ASSERT_TRUE(WritePlannedFiles(fixture.bytes.data(), dir, files, &error)) << error;
  EXPECT_EQ(Contents().at("a.txt"), "later wins");
}

TEST_F(ExtractTest, RefusesWhereTheBootstrapStopsAndWritesNothing) {
  struct Case {
    const char* fault;
    std::vector<uint8_t> record;
  };
  // The header still announces four bytes of data, and three are left.
  std::vector<uint8_t> truncated = PayloadRecordBytes("t.txt", "data");
  truncated.pop_back();
  const Case cases[] = {
      {"shorter than its header", truncated},
      {"shorter than its header", {'b', 'R', 'E', 'S', 1, 0, 0, 0}},
      {"reserves in file names", PayloadRecordBytes("../up.txt", "x")},
      {"reserves in file names", PayloadRecordBytes("sub/x.txt", "x")},
      {"reserves in file names", PayloadRecordBytes("sub\\x.txt", "x")},
      {"reserves in file names", PayloadRecordBytes("C:x.txt", "x")},
      {"ends in a dot or a blank", PayloadRecordBytes(".", "x")},
      {"ends in a dot or a blank", PayloadRecordBytes("readme.", "x")},
      {"control character", PayloadRecordBytes(std::string("..\0x", 4), "x")},
      {"control character", PayloadRecordBytes(std::string("c.txt\0hidden", 12), "x")},
      {"longer than 259 bytes", PayloadRecordBytes(std::string(260, 'n'), "x")},
      {"device name", PayloadRecordBytes("prn.txt", "x")},
      {"empty file name", PayloadRecordBytes("", "x")},
      {"control character", PayloadRecordBytes(std::string("\0a", 2), "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<FixtureResource> resources = EditionResources();
    // Comes behind records that are fine: an empty folder then shows that nothing is written
    // before every record has passed.
    resources.push_back({Id(kRtRcdata), Id(1003), 0, c.record, 1252});
    const std::string error = Extract(resources);
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    EXPECT_NE(error.find("RT_RCDATA 1003"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

TEST_F(ExtractTest, AFailedWriteRemovesWhatItCreated) {
  // A directory, then a symbolic link, in the way of the second file.
  for (const char* obstacle : {"directory", "link"}) {
    SCOPED_TRACE(obstacle);
    // The folder lasts for the whole test, so each round has to start from an empty one.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    std::ofstream(dir_ / "kept.txt") << "was here";
    if (std::string(obstacle) == "directory") {
      fs::create_directory(dir_ / "page.html");
    } else {
      fs::create_symlink("/tmp/exestub-extract-target-never-written", dir_ / "page.html");
    }
    std::vector<FixtureResource> resources = EditionResources();
    // The edition now runs updater, page.html, kept.txt. The updater is written, the second file
    // fails and the updater must go, while kept.txt was there before and must stay.
    resources[2] = Record(1002, "kept.txt", "new");
    const std::string error = Extract(resources);
    EXPECT_NE(error.find("page.html"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir_ / "BrelixUpdater.exe"));
    EXPECT_TRUE(fs::exists(dir_ / "kept.txt"));
    // The link leads nowhere, so a target that exists would mean that the write went through it.
    EXPECT_FALSE(fs::exists("/tmp/exestub-extract-target-never-written"));
  }
}

}  // namespace
}  // namespace exestub::tool
