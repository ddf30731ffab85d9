// The Windows side of the status helpers.
#pragma once
#include "exestub/base/status.h"

namespace exestub {

// HResultFromWin32Error of the calling thread's last error. Neither sets nor clears the last error.
[[nodiscard]] HResult HResultFromLastError();

// The status of a failed call, read from the calling thread's last error: NonZeroStatus of it, as
// a call that failed without an error still failed. Neither sets nor clears the last error.
[[nodiscard]] StatusCode StatusFromLastError();

}  // namespace exestub
