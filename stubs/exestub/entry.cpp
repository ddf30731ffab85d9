// The bootstrap's own start-up: there is no C run-time, so this is the image's entry point.
#include <windows.h>

#include "exestub/command_tail.h"
#include "exestub/dll_search.h"
#include "exestub/failure_report.h"
#include "exestub/mode_choice.h"
#include "exestub/run_bootstrap.h"

// The result becomes the process exit code through EntryPoint; the show value is accepted but not
// used.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandTail, int) {
  using namespace exestub;
  const ModeChoice choice = ChooseMode(reinterpret_cast<const char16_t*>(commandTail));
  if (choice.mode == StartMode::kRefused) {
    // A refused tail ends here, so RunBootstrap is never called with kRefused.
    return ShowFailureReport(instance, kErrorInvalidParameter);
  }
  return RunBootstrap(instance, choice.mode,
                      reinterpret_cast<const wchar_t*>(choice.forwardedTail));
}

extern "C" void WINAPI EntryPoint() {
  // Has to come first, so that DLLs loaded by the later steps already fall under the restricted
  // search.
  exestub::RestrictDllSearchToSystem();
  const char16_t* tail = exestub::CommandTail(reinterpret_cast<const char16_t*>(GetCommandLineW()));
  STARTUPINFOW startup = {};
  GetStartupInfoW(&startup);
  // wShowWindow holds a value only when the flag is set.
  const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  // ExitProcess does not return; with no C run-time, this call is what turns the result into the
  // exit code.
  ExitProcess(static_cast<UINT>(wWinMain(GetModuleHandleA(nullptr), nullptr,
                                         const_cast<LPWSTR>(reinterpret_cast<const wchar_t*>(tail)),
                                         show)));
}
