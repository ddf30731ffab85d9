/*
 * Formats the path, creates the directory and takes hold of it, in that order. The caller ends up
 * with either a path whose directory is held, or an empty path and a status.
 */
#include <windows.h>

#include "exestub/base/format_win.h"
#include "exestub/base/status_win.h"
#include "exestub/handoff/held_directory_win.h"
#include "exestub/handoff/scratch_directory.h"
#include "exestub/handoff/shell_library.h"

namespace exestub {

bool FormatScratchDirectoryPath(const wchar_t* tempPath, uint32_t tick,
                                wchar_t (&scratchPath)[kFormattedPathCapacity]) {
  const DWORD_PTR inserts[3] = {reinterpret_cast<DWORD_PTR>(tempPath),
                                reinterpret_cast<DWORD_PTR>(L"bis"), tick};
  return FormatInto(L"%1!s!%2!s!%3!x!", inserts, scratchPath, kFormattedPathCapacity,
                    kPathLengthLimit);
}

bool CreateScratchDirectory(const wchar_t* tempPath, wchar_t (&scratchPath)[kFormattedPathCapacity],
                            HeldDirectory* held, StatusCode* status) {
  if (!FormatScratchDirectoryPath(tempPath, GetTickCount(), scratchPath)) {
    *status = kErrorBadPathname;
    return false;
  }
  const ShCreateDirectoryExWFunction createDirectory = BindShCreateDirectoryExW();
  if (createDirectory == nullptr) {
    *status = StatusFromLastError();
    // The formatter has already filled scratchPath, so from here on each failure has to empty it.
    scratchPath[0] = 0;
    return false;
  }
  // Only a zero result is success; the status comes from the last error, read at once.
  if (createDirectory(nullptr, scratchPath, nullptr) != 0) {
    *status = StatusFromLastError();
    scratchPath[0] = 0;
    return false;
  }
  // Another program can act between creation and this open, so the directory is checked again
  // through the handle.
  const StatusCode hold = HoldEmptyDirectory(scratchPath, held);
  if (hold != 0) {
    *status = hold;
    scratchPath[0] = 0;
    return false;
  }
  return true;
}

}  // namespace exestub
