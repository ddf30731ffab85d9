#include "exestub/base/status.h"

#include <gtest/gtest.h>

namespace exestub {
namespace {

TEST(HResultFromWin32Error, MapsErrorsAndKeepsFailuresFailures) {
  struct Case {
    int32_t error;
    uint32_t result;
  };
  const Case cases[] = {
      {2, 0x80070002u},           {87, 0x80070057u},
      {0x12345, 0x80072345u},      // only the low 16 bits
      {0, 0x80004005u},            // a failed call with no error is still a failure
      {-2147467259, 0x80004005u},  // already an HRESULT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(static_cast<uint32_t>(HResultFromWin32Error(c.error)), c.result);
    EXPECT_LT(HResultFromWin32Error(c.error), 0);
  }
}

TEST(StatusFromHResult, TakesTheLowWord) {
  EXPECT_EQ(StatusFromHResult(static_cast<HResult>(0x80070002u)), 2u);
  EXPECT_EQ(StatusFromHResult(kEFail), 0x4005u);
}

TEST(NonZeroStatus, NeverGivesZero) {
  EXPECT_EQ(NonZeroStatus(0), kUnknownFailureStatus);
  EXPECT_EQ(NonZeroStatus(87), 87u);
}

}  // namespace
}  // namespace exestub
