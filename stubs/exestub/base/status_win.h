// The Windows side of the status helpers.
#pragma once
#include "exestub/base/status.h"

namespace exestub {

// HResultFromWin32Error of the calling thread's last error. Neither sets nor clears the last error.
[[nodiscard]] HResult HResultFromLastError();

}  // namespace exestub
