// ExtractPayload on real images: the built bootstrap, and small resource-only images made from the
// scripts in fixtures/payload/, one for each way a record can be written or refused.
#include "exestub/payload/extract_payload.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_entries.h"

namespace exestub {
namespace {

using test::RemoveTree;
using test::TempPath;

constexpr HResult kInvalidData = static_cast<HResult>(0x8007000Du);
constexpr HResult kFileNotFound = static_cast<HResult>(0x80070002u);
constexpr HResult kPathNotFound = static_cast<HResult>(0x80070003u);
constexpr HResult kAccessDenied = static_cast<HResult>(0x80070005u);
constexpr HResult kBadExeFormat = static_cast<HResult>(0x800700C1u);
constexpr HResult kNameTooLong = static_cast<HResult>(0x800700CEu);
constexpr HResult kResourceTypeNotFound = static_cast<HResult>(0x80070715u);

std::wstring Fixture(const wchar_t* name) {
  return std::wstring(EXESTUB_PAYLOAD_FIXTURES) + L"\\" + name + L".dll";
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

std::wstring CurrentDirectory() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  return std::wstring(buffer.data(), length);
}

std::optional<std::string> ReadBytes(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

uint64_t Ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

uint64_t Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return Ticks(now);
}

struct Entry {
  std::string contents;  // empty for a directory
  bool directory = false;
  DWORD attributes = 0;
  uint64_t written = 0;
};

// Everything directly inside `dir`, by name as stored.
std::map<std::wstring, Entry> Entries(const std::wstring& dir) {
  std::map<std::wstring, Entry> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    Entry entry;
    entry.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.attributes = found.dwFileAttributes;
    entry.written = Ticks(found.ftLastWriteTime);
    if (!entry.directory) entry.contents = ReadBytes(dir + L"\\" + name).value_or("<unreadable>");
    entries[name] = entry;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

std::map<std::wstring, std::string> Files(const std::wstring& dir) {
  std::map<std::wstring, std::string> files;
  for (const auto& [name, entry] : Entries(dir)) {
    if (!entry.directory) files[name] = entry.contents;
  }
  return files;
}

class ExtractPayloadTest : public testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    parent_ = TempPath() + L"payload_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
              std::to_wstring(++counter);
    target_ = parent_ + L"\\target";
    ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
  }
  void TearDown() override { RemoveTree(parent_); }

  // Runs the extraction and checks that it leaves the current directory as it found it.
  HResult Extract(const std::wstring& image, const std::wstring& target) {
    const std::wstring before = CurrentDirectory();
    const HResult result = ExtractPayload(image.c_str(), target.c_str());
    EXPECT_EQ(CurrentDirectory(), before);
    return result;
  }

  std::wstring parent_;  // holds the target and nothing else
  std::wstring target_;
};

std::vector<std::wstring> ReadList(const std::wstring& listPath) {
  std::vector<std::wstring> paths;
  std::ifstream in(listPath.c_str());
  const std::wstring base = listPath.substr(0, listPath.find_last_of(L'\\') + 1);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::wstring path(line.begin(), line.end());
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    paths.push_back(path[0] == L'\\' ? L"Z:" + path : base + path);
  }
  return paths;
}

TEST_F(ExtractPayloadTest, WritesTheBootstrapsPayloadByteForByte) {
  const std::vector<std::wstring> sources = ReadList(EXESTUB_FR_PAYLOAD_LIST);
  ASSERT_FALSE(sources.empty());
  const uint64_t before = Now();
  ASSERT_EQ(Extract(test::BootstrapPath(), target_), kSOk);
  const uint64_t after = Now();

  const std::map<std::wstring, Entry> written = Entries(target_);
  EXPECT_EQ(written.size(), sources.size());
  for (const std::wstring& source : sources) {
    const std::wstring name = source.substr(source.find_last_of(L'\\') + 1);
    SCOPED_TRACE(Narrow(name));
    const auto found = written.find(name);
    ASSERT_NE(found, written.end());
    EXPECT_EQ(found->second.contents, ReadBytes(source).value_or("<source unreadable>"));
    // The time of writing, not the record's time stamp; FAT-like rounding aside, within the call.
    EXPECT_GE(found->second.written + 20000000, before);
    EXPECT_LE(found->second.written, after + 20000000);
    EXPECT_EQ(found->second.attributes & ~DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL},
              0u);
  }
  EXPECT_EQ(Entries(parent_).size(), 1u);  // nothing beside the target
}

TEST_F(ExtractPayloadTest, WritesEveryValidRecordAndPassesOverTheRest) {
  {
    std::ofstream old((target_ + L"\\existing.txt").c_str(), std::ios::binary);
    old << "an older and longer file of the same name";
  }
  const uint64_t before = Now();
  ASSERT_EQ(Extract(Fixture(L"mixed"), target_), kSOk);
  const uint64_t after = Now();

  // Of two names equal without regard to case the later record wins; the file keeps the name it
  // was created with. The string-named record is visited first, so the numbered "dup.txt" wins.
  const std::map<std::wstring, std::string> expected = {
      {L"Case.txt", "later wins"},
      {L"dup.txt", "numbered"},
      {L"empty.txt", ""},
      {L"existing.txt", "new"},
      {L"first.txt", "one"},  // version 7 and flags 0xFFFF are not looked at
      {L"last.bin", std::string("\x00\x01\xff\r\n\x1a\x80\x7f\x00z", 10)},
  };
  EXPECT_EQ(Files(target_), expected);
  for (const auto& [name, entry] : Entries(target_)) {
    SCOPED_TRACE(Narrow(name));
    // The records say 1956; the files carry the time they were written.
    EXPECT_GE(entry.written + 20000000, before);
    EXPECT_LE(entry.written, after + 20000000);
  }
}

TEST_F(ExtractPayloadTest, ImagesWithoutRecords) {
  struct Case {
    const wchar_t* fixture;
    HResult result;
  };
  const Case cases[] = {
      {L"no_magic", kSOk},                    // every resource passed over
      {L"no_rcdata", kResourceTypeNotFound},  // the enumeration's own failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.fixture));
    EXPECT_EQ(Extract(Fixture(c.fixture), target_), c.result);
    EXPECT_TRUE(Entries(target_).empty());
  }
}

TEST_F(ExtractPayloadTest, StopsAtABadRecordKeepingTheFilesBeforeIt) {
  struct Case {
    const wchar_t* fixture;
    HResult result;
  };
  const Case cases[] = {
      {L"stop_name_length_zero", kPathNotFound},  // CreateFileA's own error for the empty name
      {L"stop_oversized_name", kInvalidData},
      {L"stop_truncated_header", kInvalidData},
      {L"stop_truncated_data", kInvalidData},
      {L"stop_dot", kInvalidData},
      {L"stop_dot_dot", kInvalidData},
      {L"stop_backslash", kInvalidData},  // "..\escape.txt"
      {L"stop_slash", kInvalidData},      // "sub/x.txt"
      {L"stop_drive_colon", kInvalidData},
      {L"stop_trailing_dot", kInvalidData},  // "readme."
      {L"stop_device_name", kInvalidData},   // "nul.txt"
      {L"stop_wildcard", kInvalidData},      // "*.txt"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.fixture));
    RemoveTree(target_);
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((target_ + L"\\sub").c_str(), nullptr));
    EXPECT_EQ(Extract(Fixture(c.fixture), target_), c.result);
    const std::map<std::wstring, std::string> expected = {{L"before.txt", "complete"}};
    EXPECT_EQ(Files(target_), expected);
    EXPECT_TRUE(Entries(target_ + L"\\sub").empty());
    EXPECT_EQ(Entries(parent_).size(), 1u);  // nothing escaped next to the target
  }
}

TEST_F(ExtractPayloadTest, AFailedCreationStopsWithItsOwnError) {
  // A directory in the way of "first.txt" (id 1000): CreateFileA refuses it.
  ASSERT_TRUE(CreateDirectoryW((target_ + L"\\first.txt").c_str(), nullptr));
  EXPECT_EQ(Extract(Fixture(L"mixed"), target_), kAccessDenied);
  // Only the string-named record came before it.
  const std::map<std::wstring, std::string> expected = {{L"dup.txt", "string"}};
  EXPECT_EQ(Files(target_), expected);
}

TEST_F(ExtractPayloadTest, FailsBeforeWritingWithoutAnImageOrATarget) {
  const std::wstring text = parent_ + L"\\text.dll";
  std::ofstream(text.c_str(), std::ios::binary) << "not an image at all, just some text bytes";
  struct Case {
    std::wstring image;
    std::wstring target;
    HResult result;
  };
  const Case cases[] = {
      {Fixture(L"no_such_image"), target_, kFileNotFound},         // LoadLibraryExW
      {text, target_, kBadExeFormat},                              // LoadLibraryExW
      {Fixture(L"mixed"), parent_ + L"\\missing", kFileNotFound},  // SetCurrentDirectoryW
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.image + L" -> " + c.target));
    EXPECT_EQ(Extract(c.image, c.target), c.result);
    EXPECT_TRUE(Entries(target_).empty());
  }
}

TEST_F(ExtractPayloadTest, RefusesToLeaveACurrentDirectoryItCouldNotRestore) {
  // Wine lets the current directory grow past MAX_PATH; such a directory does not fit the saved
  // buffer, so the extraction must not leave it.
  std::wstring deep = parent_;
  while (deep.size() < MAX_PATH + 20) {
    deep += L"\\dddddddddddddddd";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  const std::wstring saved = CurrentDirectory();
  if (!SetCurrentDirectoryW(deep.c_str())) GTEST_SKIP() << "no current directory that long";
  const HResult result = ExtractPayload(Fixture(L"mixed").c_str(), target_.c_str());
  const std::wstring after = CurrentDirectory();
  SetCurrentDirectoryW(saved.c_str());
  EXPECT_EQ(result, kNameTooLong);
  EXPECT_EQ(after, deep);
  EXPECT_TRUE(Entries(target_).empty());
}

}  // namespace
}  // namespace exestub
