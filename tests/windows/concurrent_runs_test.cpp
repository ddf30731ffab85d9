// Two runs at once that pick the same scratch name (the fault seam's edition, its tick count forced
// to one value): they cannot share the directory. One run creates it, writes the whole payload and
// starts the updater; the other fails cleanly at creation with the last error
// (ERROR_ALREADY_EXISTS), shows it in its report and leaves the first run's directory and files as
// they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bootstrap_run.h"

namespace exestub::test {
namespace {

std::wstring FaultEdition() { return std::wstring(EXESTUB_EDITIONS_DIR) + L"\\exestub_faults.exe"; }

struct Started {
  PROCESS_INFORMATION process = {};
  bool ok = false;
};

// Starts `commandLine` suspended, so that two runs can be let go together.
Started StartSuspended(const std::wstring& commandLine) {
  Started started;
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  started.ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                              nullptr, nullptr, &startup, &started.process) != 0;
  return started;
}

DWORD WaitForExit(const Started& started) {
  DWORD code = 0xDEAD;
  if (WaitForSingleObject(started.process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(started.process.hProcess, 0xDEAD);
    WaitForSingleObject(started.process.hProcess, INFINITE);
  }
  GetExitCodeProcess(started.process.hProcess, &code);
  CloseHandle(started.process.hThread);
  CloseHandle(started.process.hProcess);
  return code;
}

std::wstring BoxText(const std::wstring& record) {
  const std::string bytes = ReadWholeFile(record);
  if (bytes == "<missing>") return L"";
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

TEST(ConcurrentRuns, TwoRunsOnOneTickNeverShareADirectory) {
  const std::vector<PayloadFile> payload = SamplePayload();
  ASSERT_FALSE(payload.empty());
  // Both modes, and both orders of starting: which run wins is up to the scheduler.
  const wchar_t* const tails[][2] = {{L"", L""}, {L"", L" -au"}, {L" -au x", L""}, {L"", L""}};
  for (int round = 0; round < 8; ++round) {
    const auto& tail = tails[round % 4];
    SCOPED_TRACE("round " + std::to_string(round));
    const RunFolder run;
    const std::wstring record = run.reportPath() + L".box";
    ScopedEnvironment environment;
    const std::wstring folder = run.temp().substr(0, run.temp().size() - 1);
    environment.Set(L"TMP", folder);
    environment.Set(L"TEMP", folder);
    environment.Set(L"EXESTUB_UPDATER_REPORT", run.reportPath());
    environment.Set(L"EXESTUB_FAULTS", L"GetTickCount=return:0x1a2b,MessageBoxW=record");
    environment.Set(L"EXESTUB_FAULTS_RECORD", record);

    Started first = StartSuspended(Quoted(FaultEdition()) + tail[0]);
    Started second = StartSuspended(Quoted(FaultEdition()) + tail[1]);
    ASSERT_TRUE(first.ok && second.ok) << GetLastError();
    if (round % 2 == 0) {
      ResumeThread(first.process.hThread);
      ResumeThread(second.process.hThread);
    } else {
      ResumeThread(second.process.hThread);
      ResumeThread(first.process.hThread);
    }
    std::vector<DWORD> codes = {WaitForExit(first), WaitForExit(second)};
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<DWORD>{0, ERROR_ALREADY_EXISTS}));

    // The loser's report shows its status; it created nothing and removed nothing.
    EXPECT_NE(BoxText(record).find(L"(code d'erreur = 0xb7)."), std::wstring::npos)
        << Narrow(BoxText(record));
    ASSERT_EQ(run.TempEntries(), std::vector<std::wstring>{L"bis1a2b"});
    const UpdaterReport report = run.WaitForReport();
    EXPECT_TRUE(report.present);
    EXPECT_EQ(report.files.size(), payload.size());
    // The winner's files are whole: every payload file, byte for byte, and nothing else.
    const std::wstring directory = run.temp() + L"bis1a2b";
    EXPECT_EQ(DirectoryFiles(directory).size(), payload.size());
    for (const PayloadFile& file : payload) {
      EXPECT_TRUE(ReadWholeFile(directory + L"\\" + file.name) == file.bytes) << Narrow(file.name);
    }
  }
}

}  // namespace
}  // namespace exestub::test
