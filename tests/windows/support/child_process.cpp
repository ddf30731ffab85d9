/*
 * Starts a child process on a writable copy of the command line, waits for it within a time limit
 * and returns either the start error or the exit code.
 */
#include "support/child_process.h"

#include <vector>

namespace exestub::test {

ChildOutcome RunExact(const std::wstring& commandLine, const ChildOptions& options) {
  ChildOutcome outcome;
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(options.application, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      options.currentDirectory, &startup, &process)) {
    outcome.error = GetLastError();
    return outcome;
  }
  outcome.started = true;
  if (WaitForSingleObject(process.hProcess, options.timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 0xDEAD);
    // TerminateProcess returns before the process has ended, so this second wait keeps
    // GetExitCodeProcess from reading STILL_ACTIVE.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &outcome.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return outcome;
}

}  // namespace exestub::test
