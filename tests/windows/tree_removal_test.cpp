// The tests' own tree removal (support/temp_entries): it deletes a tree through long paths, leaves
// a link and what it points to, and refuses every path that is not a full path below a root. The
// refusals run in a current directory of their own, below a folder that holds a marker, so that a
// refusal that failed would delete only this test's files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/bootstrap_run.h"
#include "support/temp_entries.h"

namespace exestub::test {
namespace {

class TreeRemovalTest : public testing::Test {
 protected:
  void SetUp() override {
    work_ = TempPath() + L"tree-removal-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(work_.c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override { RemoveTree(work_); }

  std::wstring work_;  // no trailing backslash
};

TEST_F(TreeRemovalTest, RemovesATreeWithLongPathsAndReadOnlyFiles) {
  const std::wstring tree = work_ + L"\\tree";
  const std::wstring deep =
      tree + L"\\" + std::wstring(200, L'd') + L"\\" + std::wstring(100, L'e');
  ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
  ASSERT_TRUE(
      CreateDirectoryW((L"\\\\?\\" + tree + L"\\" + std::wstring(200, L'd')).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
  ASSERT_TRUE(WriteNewFile(deep + L"\\file.txt", "x"));
  ASSERT_TRUE(WriteNewFile(tree + L"\\readonly.txt", "x"));
  ASSERT_TRUE(SetFileAttributesW((tree + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(RemoveTree(tree));
  EXPECT_FALSE(Exists(tree));
}

TEST_F(TreeRemovalTest, NeverEntersALink) {
  const std::wstring target = work_ + L"\\target";
  const std::wstring tree = work_ + L"\\tree";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  ASSERT_TRUE(WriteNewFile(target + L"\\kept.txt", "kept"));
  ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
  ASSERT_TRUE(MakeDirectoryLink(tree + L"\\link", target)) << "no directory link";
  RemoveTree(tree);
  EXPECT_EQ(ReadWholeFile(target + L"\\kept.txt"), "kept");
  EXPECT_TRUE(RemoveDirectoryLink(tree + L"\\link"));
  EXPECT_TRUE(RemoveTree(tree));
}

TEST_F(TreeRemovalTest, RefusesWhatIsNoFullPathBelowARoot) {
  const std::wstring outer = work_ + L"\\cwd";
  const std::wstring inner = outer + L"\\inner";
  ASSERT_TRUE(CreateDirectoryW(outer.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(inner.c_str(), nullptr));
  ASSERT_TRUE(WriteNewFile(outer + L"\\marker", "kept"));
  ASSERT_TRUE(WriteNewFile(inner + L"\\marker", "kept"));
  const std::wstring refused[] = {
      L".",
      L"..",
      L"inner",
      L"marker",
      L".\\marker",
      inner + L"\\.",
      inner + L"\\..",
      outer + L"\\*",
      outer + L"\\inn?r",
      outer + L"\\\\inner",
      outer + L"/inner",
      L"\\\\?\\" + inner + L"\\..",
  };
  wchar_t saved[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(inner.c_str()));
  for (const std::wstring& path : refused) {
    SCOPED_TRACE(Narrow(path));
    EXPECT_FALSE(RemoveTree(path));
    RemoveTreeWhenFree(path);
    EXPECT_EQ(ReadWholeFile(outer + L"\\marker"), "kept");
    EXPECT_EQ(ReadWholeFile(inner + L"\\marker"), "kept");
  }
  SetCurrentDirectoryW(saved);
}

}  // namespace
}  // namespace exestub::test
