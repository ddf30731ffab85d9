// ReadImageChecksum on files on disk: real images, failed system calls and malformed headers.
#include "exestub/selfinspect/image_checksum.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "handle_probe.h"
#include "native/pe_fixture.h"
#include "support/child_process.h"
#include "support/temp_file.h"

namespace exestub {
namespace {

using test::MissingFile;
using test::TempFile;

std::wstring SignedImage(const wchar_t* name) {
  return std::wstring(EXESTUB_SIGNED_DIR) + L"\\" + name;
}

// The CheckSum field read by plain ReadFile and the header layout, independent of the code under
// test.
uint32_t ChecksumReadDirectly(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::vector<uint8_t> bytes(4096);
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  const uint32_t lfanew = test::GetLe32(bytes, 60);
  return test::GetLe32(bytes, lfanew + 88);
}

TEST(ReadImageChecksum, GivesTheStoredFieldOfRealImages) {
  const test::HandleSnapshot handles = test::TakeHandleSnapshot();
  // The linked bootstrap as it is, and a signed copy whose checksum exestub-tool recomputed.
  for (const std::wstring& path :
       {std::wstring(test::BootstrapPath()), SignedImage(L"tagged.exe")}) {
    SCOPED_TRACE(testing::Message() << std::string(path.begin(), path.end()));
    uint32_t checksum = 0xDEADBEEF;
    EXPECT_EQ(ReadImageChecksum(path.c_str(), &checksum), kSOk);
    EXPECT_EQ(checksum, ChecksumReadDirectly(path));
  }
  EXPECT_NE(ChecksumReadDirectly(SignedImage(L"tagged.exe")), 0u);
  EXPECT_EQ(test::TakeHandleSnapshot(), handles);
}

TEST(ReadImageChecksum, GivesTheErrorOfTheFailedCall) {
  const test::HandleSnapshot handles = test::TakeHandleSnapshot();
  uint32_t checksum = 0xDEADBEEF;
  EXPECT_EQ(static_cast<uint32_t>(ReadImageChecksum(MissingFile().c_str(), &checksum)),
            0x80070002u);

  // An empty file cannot be mapped: ERROR_FILE_INVALID from CreateFileMappingW.
  const TempFile empty;
  EXPECT_EQ(static_cast<uint32_t>(ReadImageChecksum(empty.path(), &checksum)), 0x800703EEu);

  // Opened for writing elsewhere, without read sharing for others: a sharing violation.
  const TempFile image(test::MinimalPeImage(0x1234));
  HANDLE writer = CreateFileW(image.path(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(static_cast<uint32_t>(ReadImageChecksum(image.path(), &checksum)), 0x80070020u);
  CloseHandle(writer);

  EXPECT_EQ(checksum, 0xDEADBEEFu) << "written on a failure";
  EXPECT_EQ(test::TakeHandleSnapshot(), handles);
}

TEST(ReadImageChecksum, GivesEFailForMalformedImages) {
  test::Bytes image = test::MinimalPeImage(0x1234);
  test::Bytes shortMz = {'M', 'Z'};
  shortMz.resize(63);
  test::Bytes paddedMz = shortMz;
  paddedMz.resize(64);
  test::Bytes farLfanew = image;
  test::PutLe32(&farLfanew, 60, 0xFFFFFFF0u);
  test::Bytes badSignature = image;
  badSignature[test::kFixturePeOffset + 2] = 'x';
  const test::Bytes cases[] = {shortMz, paddedMz, farLfanew, badSignature, test::Bytes(600, 'a')};

  const test::HandleSnapshot handles = test::TakeHandleSnapshot();
  for (const test::Bytes& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    const TempFile file(bytes);
    uint32_t checksum = 0xDEADBEEF;
    EXPECT_EQ(ReadImageChecksum(file.path(), &checksum), kEFail);
    EXPECT_EQ(checksum, 0xDEADBEEFu);
  }
  // A stored CheckSum of 0 is a value like any other.
  const TempFile zero(test::MinimalPeImage(0));
  uint32_t checksum = 0xDEADBEEF;
  EXPECT_EQ(ReadImageChecksum(zero.path(), &checksum), kSOk);
  EXPECT_EQ(checksum, 0u);
  EXPECT_EQ(test::TakeHandleSnapshot(), handles);
}

}  // namespace
}  // namespace exestub
