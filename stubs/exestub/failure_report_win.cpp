#include "exestub/failure_report.h"

#include "exestub/base/format_win.h"

namespace exestub {
namespace {

constexpr int kStringCapacity = 256;
constexpr DWORD kTextCapacity = 1024;

int ExitCodeForUnloadedString(StatusCode status) {
  const DWORD error = GetLastError();
  if (error != 0) return static_cast<int>(error);
  return static_cast<int>(NonZeroStatus(status));
}

}  // namespace

int ShowFailureReport(HINSTANCE instance, StatusCode status) {
  wchar_t caption[kStringCapacity] = {};
  wchar_t message[kStringCapacity] = {};
  if (LoadStringW(instance, kCaptionStringId, caption, kStringCapacity) == 0) {
    return ExitCodeForUnloadedString(status);
  }
  if (LoadStringW(instance, kMessageStringId, message, kStringCapacity) == 0) {
    return ExitCodeForUnloadedString(status);
  }

  wchar_t text[kTextCapacity];
  const DWORD_PTR inserts[1] = {status};
  if (FormatInto(message, inserts, text, kTextCapacity, kTextCapacity)) {
    // MB_OK: one button, no icon, application-modal. Its result changes nothing.
    MessageBoxW(nullptr, text, caption, MB_OK);
  }
  return static_cast<int>(status);
}

}  // namespace exestub
