// Outcome values shared by every step of a run.
#pragma once
#include <cstdint>

namespace exestub {

// A Win32 error number that becomes the process exit code of a failed run; 0 on success.
using StatusCode = uint32_t;
// The result of the operations that touch files: 0 or more is success, negative is failure.
using HResult = int32_t;

constexpr HResult kSOk = 0;
constexpr HResult kEFail = static_cast<HResult>(0x80004005u);  // malformed data
constexpr StatusCode kErrorInvalidParameter = 87;
constexpr StatusCode kErrorBadPathname = 161;
constexpr StatusCode kErrorInvalidData = 13;
constexpr StatusCode kErrorNotEnoughMemory = 8;
// E_FAIL's low word: the status of a failure that would otherwise come out as 0.
constexpr StatusCode kUnknownFailureStatus = 0x4005;

// Turns a Win32 error read after a failed call into an HRESULT: e > 0 gives 0x80070000 | (e &
// 0xFFFF); a negative e is already an HRESULT and comes back unchanged; 0 gives E_FAIL, because the
// call did fail and a caller must never carry on as after a success.
[[nodiscard]] HResult HResultFromWin32Error(int32_t error);

// The status of a failed HRESULT: its low 16 bits, which for a Win32-built HRESULT is the error
// number.
[[nodiscard]] constexpr StatusCode StatusFromHResult(HResult result) {
  return static_cast<uint32_t>(result) & 0xFFFFu;
}

// A failed run never reports 0, which callers read as success.
[[nodiscard]] constexpr StatusCode NonZeroStatus(StatusCode status) {
  return status != 0 ? status : kUnknownFailureStatus;
}

}  // namespace exestub
