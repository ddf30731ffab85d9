// Nothing left behind: every operation that opens a file, a mapping, a view or a module leaves the
// process as it found it, on success and on each failure path: no handle (Wine reports a handle
// count of 0, so handle_probe.h also watches the next handle value), no mapped view or module (the
// mapped regions of the address space), the same current directory, and the file it read free to
// be opened without sharing.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "exestub/handoff/held_directory_win.h"
#include "exestub/handoff/scratch_cleanup.h"
#include "exestub/handoff/scratch_directory.h"
#include "exestub/handoff/shell_library.h"
#include "exestub/payload/extract_payload.h"
#include "exestub/selfinspect/extra_tag_reader.h"
#include "exestub/selfinspect/image_checksum.h"
#include "exestub/selfinspect/mapped_file.h"
#include "handle_probe.h"
#include "support/bootstrap_run.h"
#include "support/temp_entries.h"

namespace exestub {
namespace {

using test::Narrow;

// Base addresses of every mapped view and image in the address space.
std::set<uintptr_t> MappedRegions() {
  std::set<uintptr_t> bases;
  MEMORY_BASIC_INFORMATION info;
  for (uintptr_t address = 0;
       VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) == sizeof info;) {
    if (info.State != MEM_FREE && (info.Type == MEM_MAPPED || info.Type == MEM_IMAGE)) {
      bases.insert(reinterpret_cast<uintptr_t>(info.AllocationBase));
    }
    const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return bases;
}

std::wstring CurrentDirectory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, buffer);
  return buffer;
}

struct ProcessState {
  test::HandleSnapshot handles;
  std::set<uintptr_t> regions;
  std::wstring currentDirectory;
};

ProcessState TakeState() {
  return {test::TakeHandleSnapshot(), MappedRegions(), CurrentDirectory()};
}

void ExpectSameState(const ProcessState& before, const ProcessState& after) {
  EXPECT_TRUE(after.handles == before.handles)
      << "handles: count " << before.handles.count << " -> " << after.handles.count << ", next "
      << before.handles.next << " -> " << after.handles.next;
  EXPECT_EQ(after.regions.size(), before.regions.size()) << "a view or a module stayed mapped";
  EXPECT_EQ(Narrow(after.currentDirectory), Narrow(before.currentDirectory));
}

// True when nobody holds the file: it opens for writing with no sharing at all.
bool IsFree(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::wstring PayloadFixture(const wchar_t* name) {
  return std::wstring(EXESTUB_PAYLOAD_FIXTURES) + L"\\" + name + L".dll";
}

class HandlesTest : public testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    folder_ = test::TempPath() + L"handles_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
              std::to_wstring(++counter);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    // Copies of the images, so that a handle or view left on one shows as a file that is not free.
    Copy(test::BootstrapPath(), L"exestub.exe");
    Copy(std::wstring(EXESTUB_SIGNED_DIR) + L"\\tagged.exe", L"tagged.exe");
    Copy(PayloadFixture(L"mixed"), L"mixed.dll");
    Copy(PayloadFixture(L"no_rcdata"), L"no_rcdata.dll");
    Copy(PayloadFixture(L"stop_dot_dot"), L"stop_dot_dot.dll");
    Write(L"empty.exe", "");
    Write(L"short.exe", "MZ not a whole DOS header");
    ASSERT_TRUE(CreateDirectoryW(Path(L"target").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Path(L"blocked").c_str(), nullptr));
    // A directory in the way of the record "first.txt": its CreateFileA fails.
    ASSERT_TRUE(CreateDirectoryW(Path(L"blocked\\first.txt").c_str(), nullptr));
  }
  void TearDown() override { test::RemoveTree(folder_); }

  std::wstring Path(const wchar_t* name) const { return folder_ + L"\\" + name; }
  void Copy(const std::wstring& from, const wchar_t* name) {
    ASSERT_TRUE(CopyFileW(from.c_str(), Path(name).c_str(), FALSE)) << Narrow(from);
  }
  void Write(const wchar_t* name, const std::string& bytes) {
    HANDLE file = CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  // Runs `operation` twice, the first time so that whatever the platform sets up once (and keeps)
  // is in place, and checks that the second run leaves the process as it found it, and `file`
  // free.
  void ExpectNothingLeft(const char* what, const std::function<void()>& operation,
                         const std::wstring& file) {
    SCOPED_TRACE(what);
    operation();
    const ProcessState before = TakeState();
    operation();
    ExpectSameState(before, TakeState());
    if (!file.empty()) {
      EXPECT_TRUE(IsFree(file)) << Narrow(file) << " is still held";
    }
  }

  std::wstring folder_;
};

constexpr HResult kInvalidData = static_cast<HResult>(0x8007000D);
constexpr HResult kAccessDenied = static_cast<HResult>(0x80070005);
constexpr HResult kFileExists = static_cast<HResult>(0x80070050);
constexpr HResult kFileNotFound = static_cast<HResult>(0x80070002);
constexpr HResult kPathNotFound = static_cast<HResult>(0x80070003);

TEST_F(HandlesTest, ExtractPayloadOnEveryPath) {
  const struct {
    const char* what;
    const wchar_t* image;
    const wchar_t* target;
    HResult result;
    bool imageExists;
  } cases[] = {
      {"every record written", L"mixed.dll", L"target", 0, true},
      {"the bootstrap's own payload", L"exestub.exe", L"target", 0, true},
      {"no image", L"missing.dll", L"target", kFileNotFound, false},
      {"no image, only text", L"short.exe", L"target", static_cast<HResult>(0x800700C1), true},
      {"no target directory", L"mixed.dll", L"missing", kFileNotFound, true},
      {"no RT_RCDATA", L"no_rcdata.dll", L"target", static_cast<HResult>(0x80070715), true},
      {"a record refused", L"stop_dot_dot.dll", L"target", kInvalidData, true},
      {"a record's name is taken", L"mixed.dll", L"blocked", kFileExists, true},
  };
  for (const auto& c : cases) {
    const std::wstring image = Path(c.image);
    const std::wstring target = Path(c.target);
    ExpectNothingLeft(
        c.what,
        [&] {
          // The files created are deleted through their handles again, which leaves nothing open.
          CreatedFiles files;
          EXPECT_EQ(ExtractPayload(image.c_str(), target.c_str(), &files), c.result);
          EXPECT_EQ(files.DeleteAll(), 0u);
        },
        c.imageExists ? image : L"");
  }
}

TEST_F(HandlesTest, ReadImageChecksumOnEveryPath) {
  const struct {
    const char* what;
    const wchar_t* path;
    HResult result;
  } cases[] = {
      {"an image", L"exestub.exe", 0},
      {"no file", L"missing.exe", kFileNotFound},
      {"a directory", L"target", kAccessDenied},
      {"an empty file, which cannot be mapped", L"empty.exe", static_cast<HResult>(0x800703EE)},
      {"no image", L"short.exe", kEFail},
  };
  for (const auto& c : cases) {
    const std::wstring path = Path(c.path);
    ExpectNothingLeft(
        c.what,
        [&] {
          uint32_t checksum = 0;
          EXPECT_EQ(ReadImageChecksum(path.c_str(), &checksum), c.result);
        },
        c.result == kFileNotFound || c.result == kAccessDenied ? L"" : path);
  }
  // Under a missing folder the open fails with another error; nothing stays either.
  const std::wstring deep = Path(L"missing\\exestub.exe");
  ExpectNothingLeft(
      "no folder",
      [&] {
        uint32_t checksum = 0;
        EXPECT_EQ(ReadImageChecksum(deep.c_str(), &checksum), kPathNotFound);
      },
      L"");
}

TEST_F(HandlesTest, ReadExtraTagAndMappedFileOnEveryPath) {
  const struct {
    const char* what;
    const wchar_t* path;
    bool tag;
    bool exists;
  } cases[] = {
      {"a tagged image", L"tagged.exe", true, true},
      {"an image without a tag", L"exestub.exe", false, true},
      {"no file", L"missing.exe", false, false},
      {"an empty file", L"empty.exe", false, true},
      {"no image", L"short.exe", false, true},
  };
  for (const auto& c : cases) {
    const std::wstring path = Path(c.path);
    ExpectNothingLeft(
        c.what,
        [&] {
          char* tag = ReadExtraTag(path.c_str());
          EXPECT_EQ(tag != nullptr, c.tag);
          ReleaseExtraTag(tag);
        },
        c.exists ? path : L"");
    ExpectNothingLeft(
        c.what,
        [&] {
          // Opened twice (the second Open closes the first), then closed by the destructor.
          MappedFile mapped;
          EXPECT_EQ(mapped.Open(path.c_str()), c.exists && c.path != std::wstring(L"empty.exe"));
          EXPECT_EQ(mapped.Open(path.c_str()), mapped.IsOpen());
          char* tag = LoadExtraTag(mapped);
          EXPECT_EQ(tag != nullptr, c.tag);
          ReleaseExtraTag(tag);
        },
        c.exists ? path : L"");
  }
  ExpectNothingLeft(
      "a null path", [] { EXPECT_EQ(ReadExtraTag(nullptr), nullptr); }, L"");
}

// SHELL32 stays loaded once bound (it is never unloaded); binding again, and the shell's directory
// operations themselves, leave nothing more.
TEST_F(HandlesTest, TheShellBindingAndTheScratchDirectory) {
  const std::wstring temp = folder_ + L"\\";
  ExpectNothingLeft(
      "binding the shell's operations",
      [] {
        EXPECT_NE(BindShCreateDirectoryExW(), nullptr);
        EXPECT_NE(BindShellExecuteW(), nullptr);
      },
      L"");
  // A failed run's cleanup, with the files still held and after they were handed over.
  for (const bool handedOver : {false, true}) {
    ExpectNothingLeft(
        handedOver ? "a scratch directory removed after the hand-over"
                   : "a scratch directory removed with its files held",
        [&] {
          wchar_t scratch[kFormattedPathCapacity];
          StatusCode status = 0;
          HeldDirectory held;
          ASSERT_TRUE(CreateScratchDirectory(temp.c_str(), scratch, &held, &status)) << status;
          CreatedFiles files;
          EXPECT_EQ(ExtractPayload(Path(L"mixed.dll").c_str(), scratch, &files), 0);
          if (handedOver) HandOverCreatedFiles(scratch, &files);
          const std::wstring removed = scratch;
          RemoveFailedRunDirectory(scratch, &files, &held);
          EXPECT_FALSE(test::Exists(removed));
        },
        L"");
  }
  ExpectNothingLeft(
      "a scratch directory that exists already",
      [&] {
        wchar_t scratch[kFormattedPathCapacity];
        StatusCode status = 0;
        HeldDirectory held;
        ASSERT_TRUE(CreateScratchDirectory(temp.c_str(), scratch, &held, &status)) << status;
        // The same name again, as a second run on the same tick would form it.
        EXPECT_NE(BindShCreateDirectoryExW()(nullptr, scratch, nullptr), 0);
        EXPECT_TRUE(RemoveHeldDirectory(scratch, &held));
        EXPECT_FALSE(RemoveHeldDirectory(scratch, &held));
      },
      L"");
}

}  // namespace
}  // namespace exestub
