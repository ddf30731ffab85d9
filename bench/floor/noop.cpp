// The benchmark's start-up floor: a GUI program that does nothing and exits, which is what Wine
// costs before any program's own work begins. No C run-time: the entry is NoopEntry.
#include <windows.h>

extern "C" void WINAPI NoopEntry() { ExitProcess(0); }
