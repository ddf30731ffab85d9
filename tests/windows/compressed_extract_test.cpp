// ExtractPayload as the compressed bootstrap links it (the container step that decodes) on the
// compressed test editions: every record written from the container, and a damaged container or
// record refused before a single file is created.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "exestub/payload/extract_payload.h"
#include "support/bootstrap_run.h"
#include "support/temp_entries.h"

namespace exestub {
namespace {

constexpr HResult kInvalidData = static_cast<HResult>(0x8007000Du);

std::wstring Edition(const wchar_t* name) {
  return std::wstring(EXESTUB_EDITIONS_DIR) + L"\\exestub_zstd_" + name + L".exe";
}

// An empty folder of the test's own under the temp folder, removed afterwards.
class CompressedExtract : public testing::Test {
 protected:
  void SetUp() override {
    target_ = test::TempPath() + L"compressed_extract_" + std::to_wstring(GetCurrentProcessId());
    test::RemoveTree(target_);
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
  }
  void TearDown() override { test::RemoveTree(target_); }
  std::wstring target_;
};

TEST_F(CompressedExtract, WritesEveryRecordOfTheContainer) {
  CreatedFiles files;
  ASSERT_EQ(ExtractPayload(Edition(L"good").c_str(), target_.c_str(), &files), 0);
  const auto payload = test::SamplePayload();
  EXPECT_EQ(files.count(), payload.size());
  files.CloseAll();
  EXPECT_EQ(test::DirectoryFiles(target_).size(), payload.size());
  for (const test::PayloadFile& file : payload) {
    EXPECT_TRUE(test::ReadWholeFile(target_ + L"\\" + file.name) == file.bytes)
        << test::Narrow(file.name);
  }
}

TEST_F(CompressedExtract, RefusesADamagedContainerBeforeCreatingAnyFile) {
  for (const wchar_t* variant : {L"flipped", L"truncated", L"oversized", L"short", L"dot_name"}) {
    SCOPED_TRACE(test::Narrow(variant));
    CreatedFiles files;
    EXPECT_EQ(ExtractPayload(Edition(variant).c_str(), target_.c_str(), &files), kInvalidData);
    // Not a file made and deleted again: none was ever created.
    EXPECT_EQ(files.count(), 0u);
    EXPECT_TRUE(test::DirectoryFiles(target_).empty());
  }
}

}  // namespace
}  // namespace exestub
