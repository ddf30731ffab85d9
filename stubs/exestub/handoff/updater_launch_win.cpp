#include <windows.h>

#include "exestub/base/buffer_capacity.h"
#include "exestub/base/format_win.h"
#include "exestub/base/status_win.h"
#include "exestub/handoff/held_directory_win.h"
#include "exestub/handoff/shell_library.h"
#include "exestub/handoff/updater_launch.h"
#include "exestub/payload/created_files_win.h"
#include "exestub/selfinspect/extra_tag_reader.h"
#include "exestub/selfinspect/image_checksum.h"

namespace exestub {
namespace {

constexpr wchar_t kAutoUpdateTemplate[] = L"-install -systray -silent -t \"%1!s!\" %2!s!";
constexpr wchar_t kDefaultTemplate[] = L"-install -h 0x%1!x! -t \"%2!s!\"";
constexpr wchar_t kDefaultTaggedTemplate[] = L"-install -h 0x%1!x! -t \"%2!s!\" -extra \"%3!S!\"";

// The shell's results up to 32 are its error codes; 0 is its code for exhausted memory or
// resources, which as a status would read as success.
constexpr INT_PTR kShellLaunchedAbove = 32;

LaunchOutcome NotLaunched(StatusCode status) { return {false, NonZeroStatus(status)}; }

}  // namespace

bool FormatUpdaterPath(const wchar_t* scratchDirectory,
                       wchar_t (&updaterPath)[kFormattedPathCapacity]) {
  DWORD_PTR inserts[2] = {reinterpret_cast<DWORD_PTR>(scratchDirectory),
                          reinterpret_cast<DWORD_PTR>(kUpdaterFileName)};
  return FormatInto(L"%1!s!\\%2!s!", inserts, updaterPath, kFormattedPathCapacity,
                    kPathLengthLimit);
}

bool FormatAutoUpdateParameters(const wchar_t* scratchDirectory, const wchar_t* forwardedTail,
                                wchar_t* parameters) {
  DWORD_PTR inserts[2] = {
      reinterpret_cast<DWORD_PTR>(scratchDirectory),
      reinterpret_cast<DWORD_PTR>(forwardedTail != nullptr ? forwardedTail : L"")};
  return FormatInto(kAutoUpdateTemplate, inserts, parameters, kLaunchParametersCapacity,
                    kLaunchParametersLimit);
}

bool FormatDefaultParameters(uint32_t checksum, const wchar_t* scratchDirectory, const char* tag,
                             wchar_t* parameters) {
  // One array serves both templates; the shorter one does not refer to the third insert.
  DWORD_PTR inserts[3] = {checksum, reinterpret_cast<DWORD_PTR>(scratchDirectory),
                          reinterpret_cast<DWORD_PTR>(tag)};
  return FormatInto(tag != nullptr ? kDefaultTaggedTemplate : kDefaultTemplate, inserts, parameters,
                    kLaunchParametersCapacity, kLaunchParametersLimit);
}

LaunchOutcome LaunchUpdater(StartMode mode, const wchar_t* imagePath,
                            const wchar_t* scratchDirectory, const wchar_t* forwardedTail,
                            CreatedFiles* files) {
  if (mode == StartMode::kRefused) return NotLaunched(kErrorInvalidParameter);

  wchar_t updaterPath[kFormattedPathCapacity];
  if (!FormatUpdaterPath(scratchDirectory, updaterPath)) return NotLaunched(kErrorBadPathname);

  // 128 KiB on the stack: the frame is probed page by page (___chkstk_ms from libgcc).
  wchar_t parameters[kLaunchParametersCapacity];
  if (mode == StartMode::kAutoUpdate) {
    if (!FormatAutoUpdateParameters(scratchDirectory, forwardedTail, parameters)) {
      return NotLaunched(kErrorInvalidData);
    }
  } else {
    uint32_t checksum = 0;
    const HResult read = ReadImageChecksum(imagePath, &checksum);
    if (read < 0) return NotLaunched(StatusFromHResult(read));
    char* tag = ReadExtraTag(imagePath);
    const bool formatted = FormatDefaultParameters(checksum, scratchDirectory, tag, parameters);
    ReleaseExtraTag(tag);
    if (!formatted) return NotLaunched(kErrorInvalidData);
  }

  const ShellExecuteWFunction shellExecute = BindShellExecuteW();
  if (shellExecute == nullptr) return NotLaunched(StatusFromLastError());
  HandOverCreatedFiles(scratchDirectory, files);
  // The result takes an instance handle's place but is an integer code: compared as a signed
  // 32-bit number.
  const auto result = static_cast<int32_t>(reinterpret_cast<INT_PTR>(
      shellExecute(nullptr, L"open", updaterPath, parameters, scratchDirectory, SW_SHOWNORMAL)));
  if (result > kShellLaunchedAbove) return {true, 0};
  return NotLaunched(result == 0 ? kErrorNotEnoughMemory : static_cast<StatusCode>(result));
}

}  // namespace exestub
