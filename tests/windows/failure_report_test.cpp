// ShowFailureReport, called in-process on modules with and without the report's strings.
#include "exestub/failure_report.h"

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace exestub {
namespace {

TEST(ShowFailureReport, GivesTheStatusWhenTheStringsLoad) {
  // As a data file the bootstrap's strings load; headless, the box cannot be shown.
  HMODULE image = LoadLibraryExW(test::BootstrapPath(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  for (StatusCode status : {87u, 161u, 0x4005u, 0x80070002u, 0xFFFFFFFFu}) {
    EXPECT_EQ(static_cast<StatusCode>(ShowFailureReport(image, status)), status);
  }
  FreeLibrary(image);
}

TEST(ShowFailureReport, GivesTheLastErrorWhenAStringIsMissing) {
  // This test program carries no string table.
  const int result = ShowFailureReport(GetModuleHandleW(nullptr), 87);
  EXPECT_NE(result, 0);
  EXPECT_NE(result, 87);
  EXPECT_EQ(static_cast<DWORD>(result), GetLastError());
}

}  // namespace
}  // namespace exestub
