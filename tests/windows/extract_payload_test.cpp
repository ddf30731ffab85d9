// ExtractPayload on real images: the built bootstrap, and small resource-only images made from the
// scripts in fixtures/payload/, one for each way a record can be written or refused.
#include "exestub/payload/extract_payload.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/bootstrap_run.h"
#include "support/child_process.h"
#include "support/temp_entries.h"

namespace exestub {
namespace {

using test::RemoveTree;
using test::TempPath;

constexpr HResult kInvalidData = static_cast<HResult>(0x8007000Du);
constexpr HResult kFileExists = static_cast<HResult>(0x80070050u);
constexpr HResult kFileNotFound = static_cast<HResult>(0x80070002u);
constexpr HResult kPathNotFound = static_cast<HResult>(0x80070003u);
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

  // Runs the extraction and checks that it leaves the current directory as it found it, and every
  // file it left in the target recorded as its own; then lets go of them.
  HResult Extract(const std::wstring& image, const std::wstring& target) {
    const std::wstring before = CurrentDirectory();
    CreatedFiles files;
    const HResult result = ExtractPayload(image.c_str(), target.c_str(), &files);
    EXPECT_EQ(CurrentDirectory(), before);
    created_ = files.count();
    return result;
  }

  size_t created_ = 0;  // files the last Extract recorded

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
  const uint64_t before = Now();
  ASSERT_EQ(Extract(Fixture(L"mixed"), target_), kSOk);
  const uint64_t after = Now();

  const std::map<std::wstring, std::string> expected = {
      {L"Case.txt", "case as is"},
      {L"named.txt", "string"},
      {L"empty.txt", ""},
      {L"existing.txt", "new"},
      {L"first.txt", "one"},  // version 7 and flags 0xFFFF are not looked at
      {L"last.bin", std::string("\x00\x01\xff\r\n\x1a\x80\x7f\x00z", 10)},
  };
  EXPECT_EQ(Files(target_), expected);
  EXPECT_EQ(created_, expected.size());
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
      {L"stop_same_name", kFileExists},      // "BEFORE.TXT" after "before.txt"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.fixture));
    RemoveTree(target_);
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((target_ + L"\\sub").c_str(), nullptr));
    EXPECT_EQ(Extract(Fixture(c.fixture), target_), c.result);
    const std::map<std::wstring, std::string> expected = {{L"before.txt", "complete"}};
    EXPECT_EQ(Files(target_), expected);
    EXPECT_EQ(created_, 1u);
    EXPECT_TRUE(Entries(target_ + L"\\sub").empty());
    EXPECT_EQ(Entries(parent_).size(), 1u);  // nothing escaped next to the target
  }
}

// Whatever holds a record's name already (a file, a hard link to a file elsewhere, a directory) is
// never opened: the extraction stops with ERROR_FILE_EXISTS and the entry, and what it links to,
// stay as they were. Only the string-named record came before "first.txt" (id 1000).
TEST_F(ExtractPayloadTest, AnEntryOfARecordsNameStopsItAndStaysAsItWas) {
  const std::wstring outside = parent_ + L"\\outside.txt";
  const std::wstring inWay = target_ + L"\\first.txt";
  const struct {
    const char* what;
    std::function<bool()> make;
    const char* left;  // what first.txt reads afterwards; null for the directory
  } cases[] = {
      {"a file", [&] { return test::WriteNewFile(inWay, "mine"); }, "mine"},
      {"a hard link",
       [&] {
         return test::WriteNewFile(outside, "mine") &&
                CreateHardLinkW(inWay.c_str(), outside.c_str(), nullptr);
       },
       "mine"},
      {"a directory", [&] { return CreateDirectoryW(inWay.c_str(), nullptr) != FALSE; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(target_);
    DeleteFileW(outside.c_str());
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    ASSERT_TRUE(c.make());
    EXPECT_EQ(Extract(Fixture(L"mixed"), target_), kFileExists);
    EXPECT_EQ(created_, 1u);
    std::map<std::wstring, std::string> expected = {{L"named.txt", "string"}};
    if (c.left != nullptr) expected[L"first.txt"] = c.left;
    EXPECT_EQ(Files(target_), expected);
    if (std::string(c.what) == "a hard link") {
      EXPECT_EQ(ReadBytes(outside), "mine");
    }
  }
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
  CreatedFiles files;
  const HResult result = ExtractPayload(Fixture(L"mixed").c_str(), target_.c_str(), &files);
  const std::wstring after = CurrentDirectory();
  SetCurrentDirectoryW(saved.c_str());
  EXPECT_EQ(result, kNameTooLong);
  EXPECT_EQ(after, deep);
  EXPECT_TRUE(Entries(target_).empty());
}

}  // namespace
}  // namespace exestub
