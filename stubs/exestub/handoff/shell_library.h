// SHELL32, bound on first use from the system directory only and never unloaded, so that a run that
// ends before it needs the shell never loads it, and no DLL lying beside the program is ever
// loaded. The program imports nothing from SHELL32: its functions are reached through these
// pointers only.
#pragma once
#include <windows.h>
// After <windows.h>, which it needs. Only for the types: nothing declared here is called directly.
#include <shellapi.h>

namespace exestub {

using ShCreateDirectoryExWFunction = int(WINAPI*)(HWND, LPCWSTR, const SECURITY_ATTRIBUTES*);
using ShellExecuteWFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// Each returns the bound function, or null with the thread's last error set by the failed load or
// look-up (never 0: a failure that leaves no error sets 0x4005; 161 when the system directory's
// path is too long for the library's full path). The first successful call loads the library with
// LoadLibraryExW and LOAD_LIBRARY_SEARCH_SYSTEM32, or, where the system rejects that flag with
// ERROR_INVALID_PARAMETER, by its full path under GetSystemDirectoryW. Library and functions, once
// bound, are kept for the life of the process; a failed bind is tried again on the next call.
[[nodiscard]] ShCreateDirectoryExWFunction BindShCreateDirectoryExW();
[[nodiscard]] ShellExecuteWFunction BindShellExecuteW();

}  // namespace exestub
