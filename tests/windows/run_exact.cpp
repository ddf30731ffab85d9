// run_exact: starts a program on a command line given verbatim and prints its full exit code.
// The line comes from the environment variable EXESTUB_COMMAND_LINE (the environment reaches a
// Windows program unchanged, unlike arguments); EXESTUB_APPLICATION optionally names the program
// file, for lines that cannot name it themselves. The exit code of run_exact is the child's.
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/child_process.h"

namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

}  // namespace

int wmain() {
  const std::wstring line = Environment(L"EXESTUB_COMMAND_LINE");
  const std::wstring application = Environment(L"EXESTUB_APPLICATION");
  if (line.empty() && application.empty()) {
    std::fprintf(stderr, "run_exact: set EXESTUB_COMMAND_LINE (and EXESTUB_APPLICATION if needed)\n");
    return 2;
  }
  exestub::test::ChildOptions options;
  options.application = application.empty() ? nullptr : application.c_str();
  options.timeoutMs = INFINITE;
  const exestub::test::ChildOutcome outcome = exestub::test::RunExact(line, options);
  if (!outcome.started) {
    std::fprintf(stderr, "run_exact: could not start the program (error %lu)\n", outcome.error);
    return 2;
  }
  std::printf("exit code: %lu (0x%lx)\n", outcome.exitCode, outcome.exitCode);
  return static_cast<int>(outcome.exitCode);
}
