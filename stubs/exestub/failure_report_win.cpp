/*
 * Loads both strings before formatting anything, so a missing one ends the report without a box.
 * Once both are loaded, the caller's status is the result, whatever formatting or the box does.
 */
#include "exestub/base/format_win.h"
#include "exestub/failure_report.h"

namespace exestub {
namespace {

// Must run directly after the failed LoadStringW, whose last error takes precedence: with last
// error 0 and status 87 the result is 87.
int ExitCodeForUnloadedString(StatusCode status) {
  const DWORD error = GetLastError();
  if (error != 0) return static_cast<int>(error);
  return static_cast<int>(NonZeroStatus(status));
}

}  // namespace

int ShowFailureReport(HINSTANCE instance, StatusCode status) {
  wchar_t caption[kCaptionCapacity] = {};
  wchar_t message[kTemplateCapacity] = {};
  if (LoadStringW(instance, kCaptionStringId, caption, kCaptionCapacity) == 0) {
    return ExitCodeForUnloadedString(status);
  }
  if (LoadStringW(instance, kMessageStringId, message, kTemplateCapacity) == 0) {
    return ExitCodeForUnloadedString(status);
  }

  // Left uninitialised because FormatInto clears the whole buffer before it writes.
  wchar_t text[kFormattedMessageCapacity];
  const DWORD_PTR inserts[1] = {status};
  if (FormatInto(message, inserts, text, kFormattedMessageCapacity, kFormattedMessageCapacity)) {
    // MB_OK: one button, no icon, application-modal. Its result changes nothing.
    MessageBoxW(nullptr, text, caption, MB_OK);
  }
  return static_cast<int>(status);
}

}  // namespace exestub
