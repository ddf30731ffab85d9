/*
 * Picks the result by the sign of the error: 5 gives 0x80070005, 0 gives kEFail.
 */
#include "exestub/base/status.h"

namespace exestub {

HResult HResultFromWin32Error(int32_t error) {
  if (error > 0) {
    return static_cast<HResult>(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
  }
  return error == 0 ? kEFail : error;
}

}  // namespace exestub
