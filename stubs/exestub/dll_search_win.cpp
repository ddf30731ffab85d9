#include <windows.h>

#include "exestub/dll_search.h"

namespace exestub {

void RestrictDllSearchToSystem() {
  // Looked up rather than imported: systems without the search-path update lack the function, and
  // an import of it would keep the program from starting there.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (found == nullptr) return;
  // Through void* because the function types differ; the pointer itself is the function's address.
  const auto setDefaultDllDirectories =
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(found));
  setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace exestub
