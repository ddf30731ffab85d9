#include <windows.h>

#include "exestub/handoff/directory_entries_win.h"
#include "exestub/handoff/scratch_cleanup.h"
#include "exestub/handoff/scratch_directory.h"
#include "exestub/handoff/shell_library.h"

namespace exestub {
namespace {

constexpr DWORD kFormatFlags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;
// Paths the program formats stay below MAX_PATH, room for the terminator included.
constexpr DWORD kPathLengthLimit = MAX_PATH;
// 0x0414: no progress, no confirmation, no error box. Without FOF_ALLOWUNDO nothing goes to the
// recycle bin.
constexpr FILEOP_FLAGS kSilentDeleteFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;

void Clear(wchar_t (&path)[kFormattedPathCapacity]) {
  for (wchar_t& c : path) c = 0;
}

StatusCode LastErrorStatus() { return NonZeroStatus(GetLastError()); }

}  // namespace

bool FormatScratchDirectoryPath(const wchar_t* tempPath, uint32_t tick,
                                wchar_t (&scratchPath)[kFormattedPathCapacity]) {
  Clear(scratchPath);
  DWORD_PTR inserts[3] = {reinterpret_cast<DWORD_PTR>(tempPath),
                          reinterpret_cast<DWORD_PTR>(L"bis"), tick};
  const DWORD length = FormatMessageW(kFormatFlags, L"%1!s!%2!s!%3!x!", 0, 0, scratchPath,
                                      kFormattedPathCapacity, reinterpret_cast<va_list*>(inserts));
  if (length == 0 || length >= kPathLengthLimit) {
    Clear(scratchPath);
    return false;
  }
  return true;
}

bool CreateScratchDirectory(const wchar_t* tempPath, wchar_t (&scratchPath)[kFormattedPathCapacity],
                            StatusCode* status) {
  if (!FormatScratchDirectoryPath(tempPath, GetTickCount(), scratchPath)) {
    *status = kErrorBadPathname;
    return false;
  }
  const ShCreateDirectoryExWFunction createDirectory = BindShCreateDirectoryExW();
  if (createDirectory == nullptr) {
    *status = LastErrorStatus();
    Clear(scratchPath);
    return false;
  }
  // Only a zero result is success; the status comes from the last error, read at once.
  if (createDirectory(nullptr, scratchPath, nullptr) != 0) {
    *status = LastErrorStatus();
    Clear(scratchPath);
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
