/*
 * Both helpers read the last error as it stands, so call them straight after the failing call.
 */
#include "exestub/base/status_win.h"

#include <windows.h>

namespace exestub {

HResult HResultFromLastError() {
  return HResultFromWin32Error(static_cast<int32_t>(GetLastError()));
}

StatusCode StatusFromLastError() { return NonZeroStatus(GetLastError()); }

}  // namespace exestub
