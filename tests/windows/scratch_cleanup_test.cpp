// RemoveFailedRunDirectory under Wine, on directories filled by the real extraction: it deletes the
// files the run created, known by their handles or, once handed over, by their file indexes, and
// the directory once that left it empty, and nothing else.
#include "exestub/handoff/scratch_cleanup.h"

#include <gtest/gtest.h>

#include <string>

#include "exestub/handoff/held_directory_win.h"
#include "exestub/payload/created_files_win.h"
#include "exestub/payload/extract_payload.h"
#include "support/bootstrap_run.h"
#include "support/temp_entries.h"

namespace exestub {
namespace {

using test::DirectoryFiles;
using test::Exists;
using test::ReadWholeFile;

class ScratchCleanupTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    work_ = test::TempPath() + L"cleanup-test-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(work_.c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override {
    files_.CloseAll();
    held_.handle.reset();
    test::RemoveTreeWhenFree(work_);
  }

  // A directory `length` characters long under the work folder, held, filled by the extraction,
  // and its files handed over when the test's parameter says so.
  std::wstring FilledDirectory(size_t length = 0) {
    std::wstring directory = work_ + L"\\bis0";
    if (length > directory.size()) directory += std::wstring(length - directory.size(), L'0');
    EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + directory).c_str(), nullptr)) << GetLastError();
    EXPECT_EQ(HoldEmptyDirectory(directory.c_str(), &held_), 0u);
    EXPECT_GE(ExtractPayload(test::BootstrapPath(), directory.c_str(), &files_), 0);
    EXPECT_EQ(DirectoryFiles(directory).size(), test::SamplePayload().size());
    if (GetParam()) HandOverCreatedFiles(directory.c_str(), &files_);
    return directory;
  }

  void Remove(const std::wstring& directory) {
    RemoveFailedRunDirectory(directory.c_str(), &files_, &held_);
  }

  std::wstring work_;
  HeldDirectory held_;
  CreatedFiles files_;
};

TEST_P(ScratchCleanupTest, DeletesTheRunsFilesAndThenTheDirectory) {
  const std::wstring directory = FilledDirectory();
  Remove(directory);
  EXPECT_FALSE(Exists(directory));
  EXPECT_TRUE(Exists(work_));
}

// 250 + "\BrelixUpdater.exe": Wine lets the extraction's relative names make such paths.
TEST_P(ScratchCleanupTest, ReachesFilesWhosePathsAre260CharactersOrMore) {
  const std::wstring directory = FilledDirectory(250);
  Remove(directory);
  EXPECT_FALSE(Exists(directory));
}

// What another program put there, under a name the run never wrote or inside a subdirectory under
// one of the run's names, stays, and with it the directory.
TEST_P(ScratchCleanupTest, LeavesWhatTheRunDidNotCreate) {
  const std::wstring directory = FilledDirectory();
  const std::wstring other = directory + L"\\notes.txt";
  const std::wstring sub = directory + L"\\sub";
  ASSERT_TRUE(test::WriteNewFile(other, "kept"));
  ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  ASSERT_TRUE(test::WriteNewFile(sub + L"\\BrelixUpdater.exe", "kept"));

  Remove(directory);
  EXPECT_EQ(DirectoryFiles(directory).size(), 2u);
  EXPECT_EQ(ReadWholeFile(other), "kept");
  EXPECT_EQ(ReadWholeFile(sub + L"\\BrelixUpdater.exe"), "kept");
}

// Once the files are handed over, a name of the run's may come to hold another file (here the
// updater, replaced by a file of the same name): it is not the file the run created, and stays.
// (The other file is made before the updater is deleted: Linux gives a new file the number of one
// just deleted, and Wine takes file indexes from those numbers; NTFS's carry a sequence number.)
TEST_P(ScratchCleanupTest, KnowsAHandedOverFileByItsIdentityNotItsName) {
  if (!GetParam()) GTEST_SKIP() << "held files cannot be replaced";
  const std::wstring directory = FilledDirectory();
  const std::wstring updater = directory + L"\\BrelixUpdater.exe";
  const std::wstring other = work_ + L"\\other.exe";
  ASSERT_TRUE(test::WriteNewFile(other, "kept"));
  ASSERT_TRUE(DeleteFileW(updater.c_str()));
  ASSERT_TRUE(MoveFileExW(other.c_str(), updater.c_str(), 0)) << GetLastError();

  Remove(directory);
  EXPECT_EQ(DirectoryFiles(directory).size(), 1u);
  EXPECT_EQ(ReadWholeFile(updater), "kept");
}

INSTANTIATE_TEST_SUITE_P(HeldAndHandedOver, ScratchCleanupTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "HandedOver" : "Held";
                         });

// A held file cannot be opened by anyone else meanwhile: not for reading, writing or deleting.
TEST(CreatedFiles, KeepsEveryoneElseOutOfAHeldFile) {
  const std::wstring work =
      test::TempPath() + L"created-files-test-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
  CreatedFiles files;
  ASSERT_GE(ExtractPayload(test::BootstrapPath(), work.c_str(), &files), 0);
  const std::wstring updater = work + L"\\BrelixUpdater.exe";
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    SCOPED_TRACE(access);
    const HANDLE file = CreateFileW(updater.c_str(), access, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  EXPECT_FALSE(DeleteFileW(updater.c_str()));
  EXPECT_EQ(files.DeleteAll(), 0u);
  EXPECT_TRUE(DirectoryFiles(work).empty());
  RemoveDirectoryW(work.c_str());
}

}  // namespace
}  // namespace exestub
