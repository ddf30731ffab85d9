// A DLL planted beside the bootstrap under a system DLL's name. When a process loads it, it leaves
// a marker: an empty file named like itself (its own file name) in the folder that
// EXESTUB_PLANTED_MARKERS names. It exports nothing and needs no C run-time.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH * 2];
  const DWORD folder = GetEnvironmentVariableW(L"EXESTUB_PLANTED_MARKERS", marker, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH) return TRUE;
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(instance, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  DWORD name = length;
  while (name > 0 && self[name - 1] != L'\\' && self[name - 1] != L'/') --name;
  DWORD at = folder;
  marker[at++] = L'\\';
  for (DWORD i = name; i <= length; ++i) marker[at++] = self[i];  // the terminator too
  HANDLE file =
      CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return TRUE;
}
