// ReadExtraTag and MappedFile on files on disk: copies of the bootstrap signed with a throw-away
// key and tagged by exestub-tool (tests/support/sign_and_tag.sh), and files that must give nothing.
#include "exestub/selfinspect/extra_tag_reader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "exestub/selfinspect/mapped_file.h"
#include "handle_probe.h"
#include "support/child_process.h"
#include "support/temp_file.h"

namespace exestub {
namespace {

using test::MissingFile;

std::wstring SignedImage(const wchar_t* name) {
  return std::wstring(EXESTUB_SIGNED_DIR) + L"\\" + name;
}

// Asks the file system for the size, not the mapping under test, so the two can be compared. Only
// the low 32 bits are taken, and 0 stands for a file whose attributes cannot be read.
uint32_t FileLength(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

// Reads through ordinary file calls, as an independent check on the mapped bytes. The file must
// exist and hold at least one byte; otherwise the result stays 0.
uint8_t LastByte(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // One byte back from the end: in a file of 10 bytes this is offset 9.
  SetFilePointer(file, -1, nullptr, FILE_END);
  uint8_t byte = 0;
  DWORD read = 0;
  ReadFile(file, &byte, 1, &read, nullptr);
  CloseHandle(file);
  return byte;
}

void ExpectEmpty(const MappedFile& mapped) {
  EXPECT_FALSE(mapped.IsOpen());
  EXPECT_EQ(mapped.view(), nullptr);
  EXPECT_EQ(mapped.length(), 0u);
}

TEST(ReadExtraTag, GivesTheTagOfATaggedSignedImage) {
  // Taken before the call and compared after the release, so a file or mapping handle left open by
  // the read shows as a difference.
  const test::HandleSnapshot handles = test::TakeHandleSnapshot();
  char* tag = ReadExtraTag(SignedImage(L"tagged.exe").c_str());
  ASSERT_NE(tag, nullptr);
  EXPECT_STREQ(tag, EXESTUB_TEST_TAG);
  ReleaseExtraTag(tag);
  EXPECT_EQ(test::TakeHandleSnapshot(), handles);
}

TEST(ReadExtraTag, GivesNothingWithoutAValidTag) {
  const test::TempFile empty;
  const std::wstring paths[] = {
      SignedImage(L"signed.exe"),     // signed, no tag block
      SignedImage(L"blank.exe"),      // a tag holding a blank
      SignedImage(L"backslash.exe"),  // a tag ending in a backslash
      test::BootstrapPath(),          // not signed
      MissingFile(),
      empty.path(),  // cannot be mapped
  };
  // The temp file and the paths are set up before this, so whatever handles they hold count on
  // both sides of the comparison.
  const test::HandleSnapshot handles = test::TakeHandleSnapshot();
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    EXPECT_EQ(ReadExtraTag(path.c_str()), nullptr);
  }
  EXPECT_EQ(ReadExtraTag(nullptr), nullptr);
  ReleaseExtraTag(nullptr);
  EXPECT_EQ(test::TakeHandleSnapshot(), handles);
}

TEST(LoadExtraTag, AllocatesExactlyTheTextAndItsNulOnTheProcessHeap) {
  MappedFile mapped;
  ASSERT_TRUE(mapped.Open(SignedImage(L"tagged.exe").c_str()));
  char* tag = LoadExtraTag(mapped);
  ASSERT_NE(tag, nullptr);
  // HeapSize gives the size asked for, not a rounded one, so a tag of 5 characters must report
  // exactly 6.
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, tag), std::strlen(EXESTUB_TEST_TAG) + 1);
  ReleaseExtraTag(tag);

  // Without a buffer the call still succeeds and reports the room needed, the NUL included.
  int32_t size = 0;
  EXPECT_TRUE(GetTagText(mapped, nullptr, &size));
  EXPECT_EQ(size, static_cast<int32_t>(std::strlen(EXESTUB_TEST_TAG) + 1));
  mapped.Close();
  EXPECT_FALSE(GetTagText(mapped, nullptr, &size));
  EXPECT_EQ(LoadExtraTag(mapped), nullptr);
}

TEST(MappedFile, MapsTheWholeFileReadOnlyAndClosesOnce) {
  const std::wstring tagged = SignedImage(L"tagged.exe");
  const std::wstring signed_ = SignedImage(L"signed.exe");
  const test::HandleSnapshot handles = test::TakeHandleSnapshot();
  {
    MappedFile mapped;
    ExpectEmpty(mapped);
    ASSERT_TRUE(mapped.Open(tagged.c_str()));
    ASSERT_TRUE(mapped.IsOpen());
    EXPECT_EQ(mapped.length(), FileLength(tagged));
    EXPECT_EQ(std::memcmp(mapped.view(), "MZ", 2), 0);
    // The last byte shows that the view reaches the end of the file and that the length is not
    // rounded up to a page.
    EXPECT_EQ(mapped.view()[mapped.length() - 1], LastByte(tagged));

    // Nobody can write to the file while it is mapped.
    HANDLE writer = CreateFileW(tagged.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // This request shares both reading and writing, so a sharing violation can only come from the
    // handle the mapping keeps open.
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

    // Opening again closes the first file: no handle more than with one file open.
    const test::HandleSnapshot open = test::TakeHandleSnapshot();
    // Checks the probe itself: if it saw no difference here, the equal snapshots below would prove
    // nothing.
    EXPECT_FALSE(open == handles) << "the probe does not see the open file and mapping";
    ASSERT_TRUE(mapped.Open(signed_.c_str()));
    EXPECT_EQ(mapped.length(), FileLength(signed_));
    EXPECT_EQ(test::TakeHandleSnapshot(), open);

    mapped.Close();
    ExpectEmpty(mapped);
    // A second Close must do nothing; closing the old handle values again could hit handles reused
    // by something else.
    mapped.Close();
    ExpectEmpty(mapped);
    EXPECT_EQ(test::TakeHandleSnapshot(), handles);
    // Left open on purpose, so that the final snapshot tests the destructor.
    ASSERT_TRUE(mapped.Open(tagged.c_str()));
  }  // the destructor closes it
  EXPECT_EQ(test::TakeHandleSnapshot(), handles);
}

TEST(MappedFile, FailsEmptyWithTheErrorOfTheFailedCall) {
  const test::TempFile empty;
  const test::HandleSnapshot handles = test::TakeHandleSnapshot();
  MappedFile mapped;
  // Starts with a file open, so the failed Open that follows must also let go of the earlier one.
  ASSERT_TRUE(mapped.Open(SignedImage(L"tagged.exe").c_str()));
  EXPECT_FALSE(mapped.Open(MissingFile().c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ExpectEmpty(mapped);
  EXPECT_FALSE(mapped.Open(empty.path()));
  // The empty file opens but cannot be mapped, so this error must outlast the closing of its file
  // handle.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  ExpectEmpty(mapped);
  // The object is still alive here, so the failed calls themselves released everything, not the
  // destructor.
  EXPECT_EQ(test::TakeHandleSnapshot(), handles);
}

}  // namespace
}  // namespace exestub
