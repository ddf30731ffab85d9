// Starting a program on an exact command line and reading its full 32-bit exit code. Wine re-quotes
// arguments given from a Linux shell, so tests and scripts that need an exact line start it from
// here.
#pragma once
#include <windows.h>

#include <string>

namespace exestub::test {

struct ChildOutcome {
  bool started = false;
  DWORD error = 0;     // CreateProcessW's last error when not started
  DWORD exitCode = 0;  // the full 32-bit exit code when started
};

struct ChildOptions {
  const wchar_t* application = nullptr;       // null: the line alone names the program
  const wchar_t* currentDirectory = nullptr;  // null: the caller's
  DWORD timeoutMs = 60000;
};

// Runs `commandLine` verbatim, waits for the program to end and gives its exit code.
ChildOutcome RunExact(const std::wstring& commandLine, const ChildOptions& options = {});

// The bootstrap built by this tree, as a Windows path.
inline const wchar_t* BootstrapPath() { return EXESTUB_EXE_PATH; }

}  // namespace exestub::test
