// BrelixNet.dll, a sample library of the payload: the checks the updater runs on what it downloads.
// Built without the C run-time; exports plain stdcall functions.
#include <windows.h>

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// The library's version, major in the high word.
__declspec(dllexport) DWORD WINAPI BrelixNetVersion() { return 0x00010002; }

// Adler-32 of `size` bytes at `data`, as the update manifests list them.
__declspec(dllexport) DWORD WINAPI BrelixNetAdler32(const BYTE* data, DWORD size) {
  DWORD a = 1, b = 0;
  for (DWORD i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// True when `url` (zero-terminated) starts with "https://", the only scheme the updater fetches.
__declspec(dllexport) BOOL WINAPI BrelixNetIsSecureUrl(const wchar_t* url) {
  const wchar_t prefix[] = L"https://";
  for (int i = 0; prefix[i] != 0; ++i) {
    wchar_t c = url[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    if (c != prefix[i]) return FALSE;
  }
  return TRUE;
}

}  // extern "C"
