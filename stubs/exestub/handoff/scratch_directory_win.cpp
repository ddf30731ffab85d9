#include <windows.h>

#include "exestub/base/format_win.h"
#include "exestub/base/status_win.h"
#include "exestub/handoff/directory_entries_win.h"
#include "exestub/handoff/scratch_cleanup.h"
#include "exestub/handoff/scratch_directory.h"
#include "exestub/handoff/shell_library.h"

namespace exestub {
namespace {

// 0x0414: no progress, no confirmation, no error box. Without FOF_ALLOWUNDO nothing goes to the
// recycle bin.
constexpr FILEOP_FLAGS kSilentDeleteFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;

}  // namespace

bool FormatScratchDirectoryPath(const wchar_t* tempPath, uint32_t tick,
                                wchar_t (&scratchPath)[kFormattedPathCapacity]) {
  const DWORD_PTR inserts[3] = {reinterpret_cast<DWORD_PTR>(tempPath),
                                reinterpret_cast<DWORD_PTR>(L"bis"), tick};
  return FormatInto(L"%1!s!%2!s!%3!x!", inserts, scratchPath, kFormattedPathCapacity,
                    kPathLengthLimit);
}

bool CreateScratchDirectory(const wchar_t* tempPath, wchar_t (&scratchPath)[kFormattedPathCapacity],
                            StatusCode* status) {
  if (!FormatScratchDirectoryPath(tempPath, GetTickCount(), scratchPath)) {
    *status = kErrorBadPathname;
    return false;
  }
  const ShCreateDirectoryExWFunction createDirectory = BindShCreateDirectoryExW();
  if (createDirectory == nullptr) {
    *status = StatusFromLastError();
    scratchPath[0] = 0;
    return false;
  }
  // Only a zero result is success; the status comes from the last error, read at once.
  if (createDirectory(nullptr, scratchPath, nullptr) != 0) {
    *status = StatusFromLastError();
    scratchPath[0] = 0;
    return false;
  }
  return true;
}

bool RemoveScratchDirectory(const wchar_t* path) {
  char16_t extended[kExtendedPathCapacity];
  if (!FormatExtendedPath(reinterpret_cast<const char16_t*>(path), nullptr, 0, extended)) {
    return false;
  }
  bool onlyPlainFiles = true;
  const bool listed = VisitDirectoryEntries(
      reinterpret_cast<const wchar_t*>(extended),
      [](const WIN32_FIND_DATAW& entry, void* context) {
        *static_cast<bool*>(context) = IsPlainFile(entry);
        return IsPlainFile(entry);
      },
      &onlyPlainFiles);
  if (!listed || !onlyPlainFiles) return false;

  // SHFileOperationW takes a list of paths ended by an empty one: the path, NUL, NUL. A path of 259
  // characters fills the 261-character list exactly.
  const int length = lstrlenW(path);
  wchar_t deleteList[kFormattedPathCapacity] = {};
  lstrcpynW(deleteList, path, kPathLengthLimit);
  deleteList[length + 1] = 0;

  const ShFileOperationWFunction fileOperation = BindShFileOperationW();
  if (fileOperation == nullptr) return false;
  SHFILEOPSTRUCTW operation = {};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = deleteList;
  operation.pTo = nullptr;
  operation.fFlags = kSilentDeleteFlags;
  operation.fAnyOperationsAborted = FALSE;
  operation.hNameMappings = nullptr;
  operation.lpszProgressTitle = nullptr;
  return fileOperation(&operation) == 0;
}

}  // namespace exestub
