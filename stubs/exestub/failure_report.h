// The failure report: the one thing a user sees of a failed run.
#pragma once
#include <windows.h>

#include "exestub/base/edition_contract.h"
#include "exestub/base/status.h"

namespace exestub {

// Loads the caption (7330) and the message template (7331) from `instance`, inserts `status` in
// lower-case hexadecimal, and shows one modal MB_OK box without owner or icon until it is
// dismissed. Returns `status`, the process exit code, whether or not the box could be formatted or
// shown. When a string cannot be loaded no box is shown and the result is the last error at that
// moment, or `status` when that error is 0, or 0x4005 when both are 0: a failed run never exits
// with 0.
[[nodiscard]] int ShowFailureReport(HINSTANCE instance, StatusCode status);

}  // namespace exestub
