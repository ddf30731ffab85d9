/*
 * Each function brackets one release call between GetLastError and SetLastError, so an owner can
 * be destroyed between a failed call and the reading of its error. A failure of the release itself
 * is dropped.
 */
#include "exestub/base/handle_owner_win.h"

namespace exestub {

void CloseHandleKeepingLastError(HANDLE handle) {
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
}

void UnmapViewKeepingLastError(const void* view) {
  const DWORD error = GetLastError();
  UnmapViewOfFile(view);
  SetLastError(error);
}

void FreeLibraryKeepingLastError(HMODULE module) {
  const DWORD error = GetLastError();
  FreeLibrary(module);
  SetLastError(error);
}

void FindCloseKeepingLastError(HANDLE search) {
  const DWORD error = GetLastError();
  FindClose(search);
  SetLastError(error);
}

}  // namespace exestub
