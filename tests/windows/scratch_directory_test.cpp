// The scratch directory under Wine: its name, its creation, the hold on it and its removal, on real
// folders.
#include "exestub/handoff/scratch_directory.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "exestub/handoff/held_directory_win.h"
#include "exestub/handoff/shell_library.h"
#include "support/bootstrap_run.h"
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
  HeldDirectory held;
  const DWORD before = GetTickCount();
  ASSERT_TRUE(CreateScratchDirectory(temp.c_str(), path, &held, &status)) << status;
  const DWORD after = GetTickCount();
  EXPECT_TRUE(held.handle);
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

  EXPECT_TRUE(RemoveHeldDirectory(path, &held));
  EXPECT_FALSE(held.handle);
  EXPECT_FALSE(Exists(created));
}

TEST_F(ScratchDirectoryTest, CreatesAMissingTempFolderWithTheDirectory) {
  const std::wstring temp = work_ + L"missing\\deeper\\";
  wchar_t path[kFormattedPathCapacity];
  StatusCode status = 0;
  HeldDirectory held;
  ASSERT_TRUE(CreateScratchDirectory(temp.c_str(), path, &held, &status)) << status;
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
    HeldDirectory held;
    EXPECT_FALSE(CreateScratchDirectory(temp.c_str(), path, &held, &status));
    EXPECT_FALSE(held.handle);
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
    HeldDirectory held;
    const bool created = CreateScratchDirectory(temp.c_str(), path, &held, &status);
    if (Hex(GetTickCount()).size() != digits) {
      held.handle.reset();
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
    EXPECT_TRUE(RemoveHeldDirectory(directory.c_str(), &held));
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
      HeldDirectory held;
      const DWORD before = GetTickCount();
      const bool created = CreateScratchDirectory(temp.c_str(), path, &held, &status);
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

// What the hold takes: a plain, empty directory, never through a link; everything else is refused
// with its own status and left as it is.
TEST_F(ScratchDirectoryTest, HoldsOnlyAPlainEmptyDirectory) {
  const std::wstring empty = work_ + L"empty";
  const std::wstring filled = work_ + L"filled";
  const std::wstring nested = work_ + L"nested";
  const std::wstring file = work_ + L"file";
  const std::wstring link = work_ + L"link";
  const std::wstring target = work_ + L"target";
  for (const std::wstring* directory : {&empty, &filled, &nested, &target}) {
    ASSERT_TRUE(CreateDirectoryW(directory->c_str(), nullptr));
  }
  WriteFile(filled + L"\\marker", "kept");
  ASSERT_TRUE(CreateDirectoryW((nested + L"\\sub").c_str(), nullptr));
  WriteFile(file, "kept");
  // Not empty: Wine's RemoveDirectoryW of a link removes an empty target instead of the link.
  WriteFile(target + L"\\marker", "kept");
  ASSERT_TRUE(test::MakeDirectoryLink(link, target)) << "no directory link";
  const struct {
    const std::wstring& path;
    StatusCode status;
  } cases[] = {
      {empty, 0},
      {filled, ERROR_DIR_NOT_EMPTY},
      {nested, ERROR_DIR_NOT_EMPTY},
      {file, ERROR_DIRECTORY},
      {link, kErrorReparsePointEncountered},
      {work_ + L"absent", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    HeldDirectory held;
    EXPECT_EQ(HoldEmptyDirectory(c.path.c_str(), &held), c.status);
    EXPECT_EQ(static_cast<bool>(held.handle), c.status == 0);
  }
  EXPECT_EQ(ReadFile(filled + L"\\marker"), "kept");
  EXPECT_EQ(ReadFile(file), "kept");
  EXPECT_TRUE(test::IsDirectoryLink(link));
  EXPECT_EQ(ReadFile(target + L"\\marker"), "kept");
  EXPECT_TRUE(test::RemoveDirectoryLink(link));
}

// While held, the directory cannot be renamed or removed by anyone, and can still be entered as the
// current directory (which the extraction and the updater's start do).
TEST_F(ScratchDirectoryTest, AHeldDirectoryStaysWhereItIs) {
  const std::wstring directory = work_ + L"bisheld";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  HeldDirectory held;
  ASSERT_EQ(HoldEmptyDirectory(directory.c_str(), &held), 0u);
  EXPECT_FALSE(MoveFileExW(directory.c_str(), (work_ + L"moved").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(RemoveDirectoryW(directory.c_str()));
  wchar_t saved[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  EXPECT_TRUE(SetCurrentDirectoryW(directory.c_str())) << GetLastError();
  SetCurrentDirectoryW(saved);
  EXPECT_TRUE(IsDirectory(directory));
  EXPECT_TRUE(RemoveHeldDirectory(directory.c_str(), &held));
  EXPECT_FALSE(Exists(directory));
}

// The removal deletes only the directory it held, and only when empty: a directory that holds
// anything stays with all of it, and a path naming another directory (the same one but for a
// character, its parent, the current directory) removes nothing.
TEST_F(ScratchDirectoryTest, RemovesOnlyTheHeldDirectoryAndOnlyWhenEmpty) {
  const std::wstring directory = work_ + L"bisheld";
  const std::wstring neighbour = work_ + L"bishel";
  const std::wstring outer = work_ + L"cwd";
  const std::wstring inner = outer + L"\\inner";
  for (const std::wstring* folder : {&neighbour, &outer, &inner}) {
    ASSERT_TRUE(CreateDirectoryW(folder->c_str(), nullptr));
  }
  const std::wstring parentOfInner = inner + L"\\..";
  const std::wstring others[] = {neighbour,        inner, L".", L"..", parentOfInner, L"inner",
                                 neighbour + L"\\"};
  wchar_t saved[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(outer.c_str()));
  for (const std::wstring& other : others) {
    SCOPED_TRACE(Narrow(other));
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    HeldDirectory held;
    ASSERT_EQ(HoldEmptyDirectory(directory.c_str(), &held), 0u);
    EXPECT_FALSE(RemoveHeldDirectory(other.c_str(), &held));
    EXPECT_FALSE(RemoveHeldDirectory(directory.c_str(), &held));  // let go of already
    EXPECT_TRUE(IsDirectory(directory));
    EXPECT_TRUE(IsDirectory(neighbour) && IsDirectory(outer) && IsDirectory(inner));
    ASSERT_TRUE(RemoveDirectoryW(directory.c_str()));
  }
  SetCurrentDirectoryW(saved);

  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  HeldDirectory held;
  ASSERT_EQ(HoldEmptyDirectory(directory.c_str(), &held), 0u);
  WriteFile(directory + L"\\notes.txt", "kept");
  ASSERT_TRUE(CreateDirectoryW((directory + L"\\sub").c_str(), nullptr));
  EXPECT_FALSE(RemoveHeldDirectory(directory.c_str(), &held));
  EXPECT_EQ(ReadFile(directory + L"\\notes.txt"), "kept");
  EXPECT_TRUE(IsDirectory(directory + L"\\sub"));
}

}  // namespace
}  // namespace exestub
