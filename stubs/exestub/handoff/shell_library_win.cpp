#include "exestub/base/buffer_capacity.h"
#include "exestub/base/format_win.h"
#include "exestub/base/status_win.h"
#include "exestub/handoff/shell_library.h"

namespace exestub {
namespace {

// Bound once and kept for the life of the process: the library is never freed, so the pointers stay
// valid. Constant-initialised, as nothing runs global constructors in the bootstrap.
HMODULE shellLibrary = nullptr;
ShCreateDirectoryExWFunction shCreateDirectoryExW = nullptr;
ShellExecuteWFunction shellExecuteW = nullptr;

// A failed call that leaves no error still failed; the caller's status must not read as success.
void KeepLastErrorNonZero() { SetLastError(StatusFromLastError()); }

// Systems without the search-path update reject LOAD_LIBRARY_SEARCH_SYSTEM32 with
// ERROR_INVALID_PARAMETER. There the full path names the file, and LOAD_WITH_ALTERED_SEARCH_PATH
// makes its own dependencies resolve from the system directory before the program's folder.
HMODULE LoadFromSystemDirectoryByPath() {
  wchar_t systemDirectory[kSystemPathCapacity];
  const UINT length = GetSystemDirectoryW(systemDirectory, kSystemPathCapacity);
  if (length == 0) return nullptr;
  if (length >= kSystemPathCapacity) {
    SetLastError(ERROR_BAD_PATHNAME);
    return nullptr;
  }
  // A path that reaches the limit leaves ERROR_BAD_PATHNAME.
  wchar_t path[kFormattedPathCapacity];
  const DWORD_PTR inserts[1] = {reinterpret_cast<DWORD_PTR>(systemDirectory)};
  if (!FormatInto(L"%1!s!\\shell32.dll", inserts, path, kFormattedPathCapacity, kPathLengthLimit)) {
    return nullptr;
  }
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE ShellLibrary() {
  if (shellLibrary != nullptr) return shellLibrary;
  // Only the system directory is searched: never the program's folder, the current directory or
  // PATH.
  HMODULE library = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    library = LoadFromSystemDirectoryByPath();
  }
  if (library == nullptr) {
    KeepLastErrorNonZero();
    return nullptr;
  }
  shellLibrary = library;
  return library;
}

template <typename Function>
Function Bind(Function& bound, const char* name) {
  if (bound != nullptr) return bound;
  const HMODULE library = ShellLibrary();
  if (library == nullptr) return nullptr;
  const FARPROC found = GetProcAddress(library, name);
  if (found == nullptr) {
    KeepLastErrorNonZero();
    return nullptr;
  }
  // Through void* because the function types differ; the pointer itself is the function's address.
  bound = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
  return bound;
}

}  // namespace

ShCreateDirectoryExWFunction BindShCreateDirectoryExW() {
  return Bind(shCreateDirectoryExW, "SHCreateDirectoryExW");
}

ShellExecuteWFunction BindShellExecuteW() { return Bind(shellExecuteW, "ShellExecuteW"); }

}  // namespace exestub
