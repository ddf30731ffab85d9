// run_exact: starts a program on a command line given verbatim and prints its full exit code.
// The line comes from the environment variable EXESTUB_COMMAND_LINE (the environment reaches a
// Windows program unchanged, unlike arguments); EXESTUB_APPLICATION optionally names the program
// file, for lines that cannot name it themselves. The exit code of run_exact is the child's.
//
// With EXESTUB_WATCH_MS=N it also watches the first process the program starts (the bootstrap's
// updater): the program runs in a job, so that the updater, started through the shell, joins it;
// after the program has exited run_exact waits up to N ms for the updater and prints one line,
//   updater: exit code: C (0xC)     it exited
//   updater: still running          it had not exited after N ms (it is left running)
//   updater: none started
// or "updater: exited before it could be watched" when it was gone before run_exact could open it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "exestub/base/handle_owner_win.h"
#include "support/child_process.h"

namespace {

// Processes, threads, jobs and completion ports: null when the call that makes them fails.
using KernelObjectOwner = exestub::HandleOwner<exestub::MappingHandleKind>;

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

void PrintExitCode(const char* prefix, DWORD code) {
  std::printf("%sexit code: %lu (0x%lx)\n", prefix, code, code);
  std::fflush(stdout);
}

struct Watched {
  KernelObjectOwner job;
  KernelObjectOwner port;
  KernelObjectOwner program;
  DWORD programId = 0;
};

// Starts the program suspended, puts it into a job whose messages go to a completion port, and lets
// it run: every process it starts joins the job, and the port names each one as it starts.
bool StartWatched(const std::wstring& commandLine, const wchar_t* application, Watched* watched) {
  watched->job.reset(CreateJobObjectW(nullptr, nullptr));
  watched->port.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!watched->job || !watched->port) return false;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
  association.CompletionKey = watched->job.get();
  association.CompletionPort = watched->port.get();
  if (!SetInformationJobObject(watched->job.get(), JobObjectAssociateCompletionPortInformation,
                               &association, sizeof(association))) {
    return false;
  }
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  watched->program.reset(process.hProcess);
  watched->programId = process.dwProcessId;
  const KernelObjectOwner thread(process.hThread);
  if (!AssignProcessToJobObject(watched->job.get(), process.hProcess)) {
    TerminateProcess(process.hProcess, ERROR_NOT_SUPPORTED);
    return false;
  }
  return ResumeThread(process.hThread) != static_cast<DWORD>(-1);
}

// Waits for the program, opening the first other process the job reports as soon as it starts.
// Returns that process (empty when none started or it was gone before it could be opened) and
// sets *started when one did.
KernelObjectOwner WaitForProgram(const Watched& watched, bool* started) {
  KernelObjectOwner updater;
  *started = false;
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED data = nullptr;
    // Should the port miss the program's end, its handle tells, once no message is left.
    if (GetQueuedCompletionStatus(watched.port.get(), &message, &key, &data, 50)) {
      const DWORD id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
      if (message == JOB_OBJECT_MSG_NEW_PROCESS && id != watched.programId && !*started) {
        *started = true;
        updater.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
      }
      // The port keeps the job's order: what the program started is reported before its end.
      const bool ended =
          message == JOB_OBJECT_MSG_EXIT_PROCESS || message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS;
      if (ended && id == watched.programId) {
        WaitForSingleObject(watched.program.get(), INFINITE);
        return updater;
      }
      continue;
    }
    if (WaitForSingleObject(watched.program.get(), 0) == WAIT_OBJECT_0) return updater;
  }
}

int RunWatched(const std::wstring& line, const wchar_t* application, DWORD watchMs) {
  Watched watched;
  if (!StartWatched(line, application, &watched)) {
    std::fprintf(stderr, "run_exact: could not start the program (error %lu)\n", GetLastError());
    return 2;
  }
  bool started = false;
  const KernelObjectOwner updater = WaitForProgram(watched, &started);
  DWORD code = 0;
  GetExitCodeProcess(watched.program.get(), &code);
  PrintExitCode("", code);
  if (!started) {
    std::printf("updater: none started\n");
  } else if (!updater) {
    std::printf("updater: exited before it could be watched\n");
  } else if (WaitForSingleObject(updater.get(), watchMs) != WAIT_OBJECT_0) {
    std::printf("updater: still running\n");
  } else {
    DWORD updaterCode = 0;
    GetExitCodeProcess(updater.get(), &updaterCode);
    PrintExitCode("updater: ", updaterCode);
  }
  return static_cast<int>(code);
}

}  // namespace

int wmain() {
  const std::wstring line = Environment(L"EXESTUB_COMMAND_LINE");
  const std::wstring application = Environment(L"EXESTUB_APPLICATION");
  const std::wstring watch = Environment(L"EXESTUB_WATCH_MS");
  if (line.empty() && application.empty()) {
    std::fprintf(stderr,
                 "run_exact: set EXESTUB_COMMAND_LINE (and EXESTUB_APPLICATION if needed)\n");
    return 2;
  }
  const wchar_t* applicationName = application.empty() ? nullptr : application.c_str();
  if (!watch.empty()) {
    return RunWatched(line, applicationName,
                      static_cast<DWORD>(std::wcstoul(watch.c_str(), nullptr, 10)));
  }
  exestub::test::ChildOptions options;
  options.application = applicationName;
  options.timeoutMs = INFINITE;
  const exestub::test::ChildOutcome outcome = exestub::test::RunExact(line, options);
  if (!outcome.started) {
    std::fprintf(stderr, "run_exact: could not start the program (error %lu)\n", outcome.error);
    return 2;
  }
  PrintExitCode("", outcome.exitCode);
  return static_cast<int>(outcome.exitCode);
}
