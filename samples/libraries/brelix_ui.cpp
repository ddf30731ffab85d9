// BrelixUi.dll, a sample library of the payload: the few dialogs the updater shows. Built without
// the C run-time; exports plain stdcall functions.
#include <windows.h>

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// The library's version, major in the high word.
__declspec(dllexport) DWORD WINAPI BrelixUiVersion() { return 0x00010000; }

// Asks a yes-or-no question; true for yes.
__declspec(dllexport) BOOL WINAPI
    BrelixUiConfirm(HWND owner, const wchar_t* text, const wchar_t* caption) {
  return MessageBoxW(owner, text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Tells the user something, with an information icon.
__declspec(dllexport) void WINAPI
    BrelixUiInform(HWND owner, const wchar_t* text, const wchar_t* caption) {
  MessageBoxW(owner, text, caption, MB_OK | MB_ICONINFORMATION);
}

}  // extern "C"
