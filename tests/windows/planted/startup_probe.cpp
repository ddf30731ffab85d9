// The baseline of the planting test: a program that imports from KERNEL32 and USER32, as the
// bootstrap does, and runs no code of its own but its exit. The DLLs it loads are the ones the
// loader pulls in before any program's first instruction.
#include <windows.h>

extern "C" void WINAPI ProbeEntry() {
  // Referenced, never called: it keeps USER32 among the imports.
  volatile auto messageBox = &MessageBoxW;
  (void)messageBox;
  ExitProcess(0);
}
