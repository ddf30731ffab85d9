// RemoveFailedRunDirectory under Wine, on directories filled by the real extraction: it deletes the
// files the payload names, and the directory once that left it empty, and nothing else.
#include "exestub/handoff/scratch_cleanup.h"

#include <gtest/gtest.h>

#include <string>

#include "exestub/handoff/scratch_directory.h"
#include "exestub/payload/extract_payload.h"
#include "support/bootstrap_run.h"
#include "support/temp_entries.h"

namespace exestub {
namespace {

using test::DirectoryFiles;
using test::Exists;

class ScratchCleanupTest : public testing::Test {
 protected:
  void SetUp() override {
    work_ = test::TempPath() + L"cleanup-test-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(work_.c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override { test::RemoveTreeWhenFree(work_); }

  // A directory `length` characters long under the work folder, filled by the extraction.
  std::wstring FilledDirectory(size_t length = 0) const {
    std::wstring directory = work_ + L"\\bis0";
    if (length > directory.size()) directory += std::wstring(length - directory.size(), L'0');
    EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + directory).c_str(), nullptr)) << GetLastError();
    CreatedFiles files;
    EXPECT_GE(ExtractPayload(test::BootstrapPath(), directory.c_str(), &files), 0);
    EXPECT_EQ(DirectoryFiles(directory).size(), test::SamplePayload().size());
    return directory;
  }

  std::wstring work_;
};

TEST_F(ScratchCleanupTest, DeletesThePayloadFilesAndThenTheDirectory) {
  const std::wstring directory = FilledDirectory();
  RemoveFailedRunDirectory(test::BootstrapPath(), directory.c_str());
  EXPECT_FALSE(Exists(directory));
  EXPECT_TRUE(Exists(work_));
}

TEST_F(ScratchCleanupTest, ReachesFilesWhosePathsAre260CharactersOrMore) {
  // 250 + "\BrelixUpdater.exe": the shell's deletion fails on such a directory.
  const std::wstring directory = FilledDirectory(250);
  EXPECT_FALSE(RemoveScratchDirectory(directory.c_str()));
  ASSERT_TRUE(Exists(directory));
  RemoveFailedRunDirectory(test::BootstrapPath(), directory.c_str());
  EXPECT_FALSE(Exists(directory));
}

TEST_F(ScratchCleanupTest, LeavesWhatTheExtractionDidNotWrite) {
  const std::wstring directory = FilledDirectory();
  const std::wstring other = directory + L"\\notes.txt";
  const std::wstring sub = directory + L"\\sub";
  ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(test::BootstrapPath(), other.c_str(), TRUE));
  ASSERT_TRUE(CopyFileW(test::BootstrapPath(), (sub + L"\\BrelixUpdater.exe").c_str(), TRUE));

  RemoveFailedRunDirectory(test::BootstrapPath(), directory.c_str());
  const auto left = DirectoryFiles(directory);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(sub + L"\\BrelixUpdater.exe"));
}

// A scratch directory that another program replaced by a link: the directory it points to holds
// files named like the payload's, and none of them is deleted.
TEST_F(ScratchCleanupTest, NeverFollowsALinkInPlaceOfTheDirectory) {
  const std::wstring target = FilledDirectory();
  const std::wstring link = work_ + L"\\bis1";
  ASSERT_TRUE(test::MakeDirectoryLink(link, target)) << "no directory link";
  RemoveFailedRunDirectory(test::BootstrapPath(), link.c_str());
  EXPECT_TRUE(test::IsDirectoryLink(link));
  EXPECT_EQ(DirectoryFiles(target).size(), test::SamplePayload().size());
  EXPECT_TRUE(test::RemoveDirectoryLink(link));
}

TEST_F(ScratchCleanupTest, DoesNothingWithoutTheRecordsOrForAPathItCannotTrust) {
  const std::wstring directory = FilledDirectory();
  const std::wstring missingImage = work_ + L"\\missing.exe";
  const std::wstring dotted = work_ + L"\\.\\bis0";
  const std::wstring trailing = directory + L"\\";
  const struct {
    const wchar_t* image;
    const wchar_t* directory;
  } cases[] = {
      {missingImage.c_str(), directory.c_str()}, {test::BootstrapPath(), dotted.c_str()},
      {test::BootstrapPath(), trailing.c_str()}, {test::BootstrapPath(), L"bis0"},
      {test::BootstrapPath(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory != nullptr ? test::Narrow(c.directory) : "(null)");
    RemoveFailedRunDirectory(c.image, c.directory);
    EXPECT_EQ(DirectoryFiles(directory).size(), test::SamplePayload().size());
  }
}

}  // namespace
}  // namespace exestub
