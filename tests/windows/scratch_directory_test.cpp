// The scratch directory under Wine: its name, its creation and its silent removal, on real folders.
#include "exestub/handoff/scratch_directory.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "exestub/handoff/shell_library.h"
#include "support/temp_entries.h"

namespace exestub {
namespace {

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

std::wstring Hex(uint32_t value) {
  wchar_t text[9] = {};
  wsprintfW(text, L"%x", value);
  return text;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsEmptyDirectory(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return empty;
}

void WriteFile(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path) << " " << GetLastError();
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadFile(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[256];
  DWORD read = 0;
  ::ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
  CloseHandle(file);
  return std::string(buffer, read);
}

// A folder of the test's own under the temp folder, named so that it never looks like a scratch
// directory to the tests that watch the temp folder for new "bis" entries.
class ScratchDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    work_ = test::TempPath() + L"scratch-test-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(work_.c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override { test::RemoveTree(work_.substr(0, work_.size() - 1)); }

  // A temp path under the work folder, `length` characters long with its trailing backslash.
  std::wstring TempPathOfLength(size_t length) const {
    std::wstring path = work_ + L"missing\\";
    path += std::wstring(length - path.size() - 1, L'p');
    return path + L"\\";
  }

  std::wstring work_;  // ends in a backslash
};

struct NameCase {
  std::wstring tempPath;
  uint32_t tick;
  std::wstring expected;  // empty: refused
};

TEST(FormatScratchDirectoryPath, AppendsBisAndTheTickInLowerCaseHex) {
  const std::wstring long255 = std::wstring(254, L't') + L"\\";
  const std::wstring long251 = std::wstring(250, L't') + L"\\";
  const NameCase cases[] = {
      {L"C:\\Temp\\", 6699, L"C:\\Temp\\bis1a2b"},
      {L"C:\\Temp\\", 0, L"C:\\Temp\\bis0"},
      {L"C:\\Temp\\", 0xFFFFFFFFu, L"C:\\Temp\\bisffffffff"},
      {L"C:\\Temp\\", 0x00ABCDEFu, L"C:\\Temp\\bisabcdef"},
      {L"", 16, L"bis10"},
      // 259 characters fit; 260 do not.
      {long255, 0, long255 + L"bis0"},
      {long255, 0x10, L""},
      {long251.substr(3), 0xFFFFFFFFu, long251.substr(3) + L"bisffffffff"},
      {long251.substr(2), 0xFFFFFFFFu, L""},
      {long251, 0xFFFFFFFFu, L""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(Narrow(c.tempPath.substr(0, 20)) + " length " + std::to_string(c.tempPath.size()) +
                 " tick " + std::to_string(c.tick));
    wchar_t path[kFormattedPathCapacity];
    for (wchar_t& ch : path) ch = L'#';
    const bool formatted = FormatScratchDirectoryPath(c.tempPath.c_str(), c.tick, path);
    EXPECT_EQ(formatted, !c.expected.empty());
    EXPECT_EQ(std::wstring(path), c.expected);
  }
}

TEST(CreateScratchDirectory, NamesTheDirectoryAfterTheTempPathAndTheTickCount) {
  const std::wstring temp = test::TempPath();
  wchar_t path[kFormattedPathCapacity];
  StatusCode status = 0;
  const DWORD before = GetTickCount();
  ASSERT_TRUE(CreateScratchDirectory(temp.c_str(), path, &status)) << status;
  const DWORD after = GetTickCount();
  const std::wstring created = path;

  EXPECT_TRUE(IsDirectory(created));
  EXPECT_TRUE(IsEmptyDirectory(created));
  ASSERT_EQ(created.substr(0, temp.size() + 3), temp + L"bis");
  const std::wstring digits = created.substr(temp.size() + 3);
  ASSERT_GE(digits.size(), 1u);
  ASSERT_LE(digits.size(), 8u);
  EXPECT_EQ(digits.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << Narrow(digits);
  if (digits.size() > 1) {
    EXPECT_NE(digits[0], L'0');
  }
  const uint32_t tick = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
  EXPECT_LE(tick - before, after - before);  // within [before, after], wrap-around included

  EXPECT_TRUE(RemoveScratchDirectory(path));
  EXPECT_FALSE(Exists(created));
}

TEST_F(ScratchDirectoryTest, CreatesAMissingTempFolderWithTheDirectory) {
  const std::wstring temp = work_ + L"missing\\deeper\\";
  wchar_t path[kFormattedPathCapacity];
  StatusCode status = 0;
  ASSERT_TRUE(CreateScratchDirectory(temp.c_str(), path, &status)) << status;
  EXPECT_EQ(std::wstring(path).substr(0, temp.size() + 3), temp + L"bis");
  EXPECT_TRUE(IsDirectory(path));
  EXPECT_TRUE(IsEmptyDirectory(path));
}

TEST_F(ScratchDirectoryTest, RefusesANameOf260CharactersAndCreatesNothing) {
  // 256 + "bis" + at least one digit: 260 or more, whatever the tick.
  for (size_t length : {256u, 258u}) {
    const std::wstring temp = TempPathOfLength(length);
    wchar_t path[kFormattedPathCapacity];
    for (wchar_t& ch : path) ch = L'#';
    StatusCode status = 0;
    EXPECT_FALSE(CreateScratchDirectory(temp.c_str(), path, &status));
    EXPECT_EQ(status, 161u);
    EXPECT_EQ(path[0], 0);
    EXPECT_FALSE(Exists(work_ + L"missing"));
  }
}

TEST_F(ScratchDirectoryTest, CreatesAndRemovesANameOf259Characters) {
  // The tick's digit count is predicted from a reading just before the call; a change of digit
  // count between the readings (once per 2^(4n) ms) is retried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const size_t digits = Hex(GetTickCount()).size();
    const std::wstring temp = TempPathOfLength(259 - 3 - digits);
    wchar_t path[kFormattedPathCapacity];
    StatusCode status = 0;
    const bool created = CreateScratchDirectory(temp.c_str(), path, &status);
    if (Hex(GetTickCount()).size() != digits) {
      if (created) test::RemoveTree(path);
      continue;
    }
    ASSERT_TRUE(created) << status;
    const std::wstring directory = path;
    ASSERT_EQ(directory.size(), 259u);
    EXPECT_TRUE(IsDirectory(directory));

    // A neighbour named by the path without its last character: a removal that cut the path short
    // would delete it instead.
    const std::wstring neighbour = directory.substr(0, 258);
    ASSERT_TRUE(CreateDirectoryW(neighbour.c_str(), nullptr)) << GetLastError();
    EXPECT_TRUE(RemoveScratchDirectory(directory.c_str()));
    EXPECT_FALSE(Exists(directory));
    EXPECT_TRUE(IsDirectory(neighbour));
    return;
  }
  FAIL() << "the tick count kept changing its digit count";
}

enum class Occupant { kDirectory, kFile };

TEST_F(ScratchDirectoryTest, AnEntryOfTheSameNameMakesCreationFailAndIsLeftAsItWas) {
  // Bound once beforehand: the first bind loads SHELL32, which on a busy machine can take longer
  // than the window below.
  ASSERT_NE(BindShCreateDirectoryExW(), nullptr);
  for (Occupant occupant : {Occupant::kDirectory, Occupant::kFile}) {
    SCOPED_TRACE(occupant == Occupant::kDirectory ? "directory" : "file");
    // A call that a busy machine delays past the window proves nothing; it is tried again in a
    // fresh folder, with a window twice and a lead four times as long (occupying the names takes
    // longer too).
    bool inWindow = false;
    for (int attempt = 0; attempt < 4 && !inWindow; ++attempt) {
      const std::wstring temp = work_ + (occupant == Occupant::kDirectory ? L"d" : L"f") +
                                std::to_wstring(attempt) + L"\\";
      ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));

      // Occupy every name of a window of ticks that starts a little ahead, wait until the window
      // has begun, and create at once: the tick read by the call falls inside the window.
      const DWORD lead = 150u << (2 * attempt);
      const DWORD window = 100u << attempt;
      const DWORD now = GetTickCount();
      const DWORD first = now + lead;
      for (DWORD tick = first; tick != first + window; ++tick) {
        const std::wstring name = temp + L"bis" + Hex(tick);
        if (occupant == Occupant::kDirectory) {
          ASSERT_TRUE(CreateDirectoryW(name.c_str(), nullptr));
          WriteFile(name + L"\\marker", "kept");
        } else {
          WriteFile(name, "kept");
        }
      }
      if (GetTickCount() - now >= lead) continue;  // occupying took longer than the lead
      while (GetTickCount() - now < lead) Sleep(1);

      wchar_t path[kFormattedPathCapacity];
      StatusCode status = 0;
      const DWORD before = GetTickCount();
      const bool created = CreateScratchDirectory(temp.c_str(), path, &status);
      const DWORD after = GetTickCount();
      if (after - first >= window) continue;
      inWindow = true;

      EXPECT_FALSE(created);
      EXPECT_EQ(status, static_cast<StatusCode>(ERROR_ALREADY_EXISTS));
      EXPECT_EQ(path[0], 0);
      for (DWORD tick = before; tick != after + 1; ++tick) {
        const std::wstring name = temp + L"bis" + Hex(tick);
        if (occupant == Occupant::kDirectory) {
          EXPECT_TRUE(IsDirectory(name));
          EXPECT_EQ(ReadFile(name + L"\\marker"), "kept");
        } else {
          EXPECT_FALSE(IsDirectory(name));
          EXPECT_EQ(ReadFile(name), "kept");
        }
      }
    }
    EXPECT_TRUE(inWindow) << "every attempt left the window of occupied names";
  }
}

TEST_F(ScratchDirectoryTest, RemovesADirectoryWithTheFilesInIt) {
  const std::wstring directory = work_ + L"bisfilled";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  WriteFile(directory + L"\\BrelixUpdater.exe", "MZ");
  WriteFile(directory + L"\\readonly.dll", "x");
  ASSERT_TRUE(SetFileAttributesW((directory + L"\\readonly.dll").c_str(), FILE_ATTRIBUTE_READONLY));

  EXPECT_TRUE(RemoveScratchDirectory(directory.c_str()));
  EXPECT_FALSE(Exists(directory));
}

// Under Wine the shell's recursive deletion can reach outside the tree from a subdirectory (or a
// link to a directory): a directory holding one is left whole, without a shell call.
TEST_F(ScratchDirectoryTest, LeavesADirectoryThatHoldsASubdirectory) {
  const std::wstring directory = work_ + L"bisnested";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  WriteFile(directory + L"\\BrelixUpdater.exe", "MZ");
  ASSERT_TRUE(CreateDirectoryW((directory + L"\\sub").c_str(), nullptr));
  WriteFile(directory + L"\\sub\\inner.txt", "kept");

  EXPECT_FALSE(RemoveScratchDirectory(directory.c_str()));
  EXPECT_EQ(ReadFile(directory + L"\\BrelixUpdater.exe"), "MZ");
  EXPECT_EQ(ReadFile(directory + L"\\sub\\inner.txt"), "kept");
}

TEST_F(ScratchDirectoryTest, RemovingAMissingDirectoryFails) {
  EXPECT_FALSE(RemoveScratchDirectory((work_ + L"bisabsent").c_str()));
}

TEST_F(ScratchDirectoryTest, RefusalsLeaveEverythingInPlace) {
  const std::wstring directory = work_ + L"biskept";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  WriteFile(directory + L"\\marker", "kept");
  // A 260-character path whose first 259 characters name an existing file: a copy cut to 259
  // characters without the length refusal would delete that file.
  const std::wstring cut = directory + L"\\" + std::wstring(258 - directory.size(), L'c');
  ASSERT_EQ(cut.size(), 259u);
  WriteFile(cut, "kept");
  const std::wstring tooLong = cut + L"c";
  const std::wstring muchTooLong = cut + std::wstring(40, L'c');

  const std::wstring trailing = directory + L"\\";
  const std::wstring trailingTwice = directory + L"\\\\";
  // Paths that name the current directory, its parent or everything in it: the refusals run in a
  // current directory of their own, inner, below a folder that holds a marker as well, so that a
  // refusal that failed would delete only the test's own files.
  const std::wstring outer = work_ + L"cwd";
  const std::wstring inner = outer + L"\\inner";
  ASSERT_TRUE(CreateDirectoryW(outer.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(inner.c_str(), nullptr));
  WriteFile(outer + L"\\marker", "kept");
  WriteFile(inner + L"\\marker", "kept");
  // The bare drive of the current directory names the current directory itself.
  const std::wstring bareDrive = work_.substr(0, 2);
  const std::wstring wildcard = work_ + L"bisk*";
  const std::wstring question = work_ + L"biske?t";
  const std::wstring dotted = directory + L"\\.";
  const std::wstring parent = inner + L"\\..";
  const wchar_t* refused[] = {nullptr,
                              L"",
                              trailing.c_str(),
                              trailingTwice.c_str(),
                              tooLong.c_str(),
                              muchTooLong.c_str(),
                              L".",
                              L"..",
                              L"*",
                              L"inner",
                              L"marker",
                              bareDrive.c_str(),
                              wildcard.c_str(),
                              question.c_str(),
                              dotted.c_str(),
                              parent.c_str()};
  wchar_t saved[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(inner.c_str()));
  for (const wchar_t* path : refused) {
    SCOPED_TRACE(path == nullptr ? std::string("null") : Narrow(path).substr(0, 40));
    EXPECT_FALSE(RemoveScratchDirectory(path));
    EXPECT_EQ(ReadFile(directory + L"\\marker"), "kept");
    EXPECT_EQ(ReadFile(cut), "kept");
    EXPECT_EQ(ReadFile(outer + L"\\marker"), "kept");
    EXPECT_EQ(ReadFile(inner + L"\\marker"), "kept");
  }
  SetCurrentDirectoryW(saved);
}

}  // namespace
}  // namespace exestub
