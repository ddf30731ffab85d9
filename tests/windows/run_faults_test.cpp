// The failures of a run that Wine cannot produce for real, made by the fault seam of the test
// edition exestub_faults.exe (the shipped entry, libraries and resources, with chosen platform
// calls failing): the exit code of each, and what the run leaves in its temp folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bootstrap_run.h"

namespace exestub::test {
namespace {

std::wstring FaultEdition() { return std::wstring(EXESTUB_EDITIONS_DIR) + L"\\exestub_faults.exe"; }

enum class Left {
  kNothing,   // nothing was created, or the scratch directory was removed
  kPayload,   // the scratch directory, holding the whole payload; nothing was started
  kLaunched,  // the scratch directory, and the updater ran
};

struct FaultCase {
  const char* faults;
  const wchar_t* tail;  // behind the program name
  DWORD exitCode;
  Left left;
};

// FormatMessageW is called for the scratch directory's name (#1), the updater path (#2), the launch
// parameters (#3) and the failure report (#4); LoadLibraryExW for SHELL32 (#1), the extraction's
// image (#2) and the cleanup's (#3); CreateFileW first by the checksum reader; LoadStringW for the
// caption (#1) and the message (#2).
const FaultCase kCases[] = {
    // Before the scratch directory exists: nothing is created.
    {"GetModuleFileNameW=fail:5", L"", 5, Left::kNothing},
    {"GetModuleFileNameW=fail:0", L"", 0x4005, Left::kNothing},
    {"GetModuleFileNameW=truncate", L"", 122, Left::kNothing},
    {"GetTempPathW=fail:3", L"", 3, Left::kNothing},
    {"GetTempPathW=fail:0", L" -au", 0x4005, Left::kNothing},
    {"GetTempPathW=truncate", L"", 122, Left::kNothing},
    {"FormatMessageW#1=fail:8", L"", 161, Left::kNothing},
    {"FormatMessageW#1=return:260", L"", 161, Left::kNothing},
    {"LoadLibraryExW#1=fail:126", L"", 126, Left::kNothing},
    {"SHCreateDirectoryExW=fail:5", L"", 5, Left::kNothing},
    {"SHCreateDirectoryExW=fail:0", L"", 0x4005, Left::kNothing},
    // After it: removed before the report.
    {"LoadLibraryExW#2=fail:193", L"", 193, Left::kNothing},
    {"WriteFile#1=fail:112", L"", 112, Left::kNothing},
    {"WriteFile#5=fail:112", L" -au", 112, Left::kNothing},
    {"WriteFile#2=short", L"", 29, Left::kNothing},
    {"CreateFileW#1=fail:32", L"", 32, Left::kNothing},
    {"FormatMessageW#2=fail:8", L"", 161, Left::kNothing},
    {"FormatMessageW#2=return:260", L" -au", 161, Left::kNothing},
    {"FormatMessageW#2=return:259", L"", 0, Left::kLaunched},
    {"FormatMessageW#3=fail:8", L"", 13, Left::kNothing},
    {"FormatMessageW#3=return:65535", L"", 13, Left::kNothing},
    {"FormatMessageW#3=return:65535", L" -au x", 13, Left::kNothing},
    {"FormatMessageW#3=return:65534", L"", 0, Left::kLaunched},
    {"ShellExecuteW=return:0", L"", 8, Left::kNothing},
    {"ShellExecuteW=return:0", L" -au", 8, Left::kNothing},
    {"ShellExecuteW=return:2", L"", 2, Left::kNothing},
    {"ShellExecuteW=return:32", L"", 32, Left::kNothing},
    {"ShellExecuteW=return:33", L"", 0, Left::kPayload},
    // The shell cannot delete the directory: the cleanup deletes the payload's files itself, and
    // without the image's records to name them it leaves everything.
    {"SHFileOperationW=fail:124,ShellExecuteW=return:2", L"", 2, Left::kNothing},
    {"SHFileOperationW=fail:124,LoadLibraryExW#3=fail:5,ShellExecuteW=return:2", L"", 2,
     Left::kPayload},
    // The report's strings do not load: the last error is the exit code, unless it is 0.
    {"ShellExecuteW=return:2,LoadStringW#1=fail:1814", L"", 1814, Left::kNothing},
    {"ShellExecuteW=return:2,LoadStringW#2=fail:1814", L"", 1814, Left::kNothing},
    {"ShellExecuteW=return:2,LoadStringW#1=fail:0", L"", 2, Left::kNothing},
    {"ShellExecuteW=return:0,LoadStringW#2=fail:0", L"", 8, Left::kNothing},
    {"GetModuleFileNameW=fail:0,LoadStringW#1=fail:0", L"", 0x4005, Left::kNothing},
    // The report cannot be formatted: no box, the status all the same.
    {"ShellExecuteW=return:2,FormatMessageW#4=fail:8", L"", 2, Left::kNothing},
};

std::wstring Widen(const char* text) { return std::wstring(text, text + strlen(text)); }

TEST(RunFaults, EachFailureExitsWithItsStatusAndLeavesNothingBehind) {
  const size_t payloadFiles = SamplePayload().size();
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(std::string(c.faults) + Narrow(c.tail));
    const RunFolder run;
    RunOptions options;
    options.faults = Widen(c.faults);
    const ChildOutcome outcome = run.Run(Quoted(FaultEdition()) + c.tail, options);
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(ReadWholeFile(run.keptFile()), "kept");
    switch (c.left) {
      case Left::kNothing:
        EXPECT_TRUE(run.TempEntries().empty()) << Narrow(run.OnlyTempEntry());
        EXPECT_FALSE(run.ReadReport().present);
        break;
      case Left::kPayload:
        EXPECT_EQ(DirectoryFiles(run.OnlyTempEntry()).size(), payloadFiles);
        EXPECT_FALSE(run.ReadReport().present);
        break;
      case Left::kLaunched:
        EXPECT_TRUE(run.WaitForReport().present);
        EXPECT_EQ(DirectoryFiles(run.OnlyTempEntry()).size(), payloadFiles);
        break;
    }
  }
}

// The box shows the code that becomes the exit code, in both modes; it is recorded, not shown.
TEST(RunFaults, TheReportShowsTheExitCode) {
  const struct {
    const char* faults;
    const wchar_t* tail;
    const wchar_t* code;
    DWORD exitCode;
  } cases[] = {
      {"ShellExecuteW=return:0", L"", L"0x8", 8},
      {"ShellExecuteW=return:2", L" -au", L"0x2", 2},
      {"GetModuleFileNameW=fail:0", L"", L"0x4005", 0x4005},
      {"FormatMessageW#3=fail:8", L"", L"0xd", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    const RunFolder run;
    const std::wstring record = run.reportPath() + L".box";
    ScopedEnvironment environment;
    environment.Set(L"EXESTUB_FAULTS_RECORD", record);
    RunOptions options;
    options.faults = Widen(c.faults) + L",MessageBoxW=record";
    EXPECT_EQ(run.Run(Quoted(FaultEdition()) + c.tail, options).exitCode, c.exitCode);
    const std::string bytes = ReadWholeFile(record);
    ASSERT_NE(bytes, "<missing>");
    const std::wstring box(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    EXPECT_EQ(box.substr(0, box.find(L'\n')), L"Outil de mise \u00e0 jour Brelix");
    EXPECT_NE(box.find(std::wstring(L"(code d'erreur = ") + c.code + L")."), std::wstring::npos)
        << Narrow(box);
    EXPECT_TRUE(run.TempEntries().empty());
  }
}

// Two runs that read the same tick count pick the same name: the second fails at creation with
// the last error and leaves the first one's directory alone.
TEST(RunFaults, ASecondRunOnTheSameTickLeavesTheFirstRunsDirectory) {
  const RunFolder run;
  RunOptions options;
  options.faults = L"GetTickCount=return:0x1a2b";
  ASSERT_EQ(run.Run(Quoted(FaultEdition()), options).exitCode, 0u);
  ASSERT_TRUE(run.WaitForReport().present);
  const std::wstring directory = run.temp() + L"bis1a2b";
  const auto before = DirectoryFiles(directory);
  ASSERT_EQ(before.size(), SamplePayload().size());

  EXPECT_EQ(run.Run(Quoted(FaultEdition()) + L" -au", options).exitCode,
            static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(DirectoryFiles(directory), before);
  EXPECT_EQ(run.TempEntries().size(), 1u);
}

// A creation that fails while leaving no error behind still fails: the run never goes on into a
// directory of that name that it did not create, nor removes it.
TEST(RunFaults, ACreationThatFailsWithoutAnErrorLeavesAnotherRunsDirectory) {
  const RunFolder run;
  const std::wstring directory = run.temp() + L"bis1a2b";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(WriteNewFile(directory + L"\\mine.txt", "mine"));
  RunOptions options;
  options.faults = L"GetTickCount=return:0x1a2b,SHCreateDirectoryExW=fail:0,ShellExecuteW=return:2";
  EXPECT_EQ(run.Run(Quoted(FaultEdition()), options).exitCode, 0x4005u);
  EXPECT_EQ(DirectoryFiles(directory).size(), 1u);
  EXPECT_EQ(ReadWholeFile(directory + L"\\mine.txt"), "mine");
}

TEST(RunFaults, AFileOfTheScratchNameIsLeftAsItWas) {
  const RunFolder run;
  const std::wstring occupant = run.temp() + L"bis0";
  HANDLE file = CreateFileW(occupant.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  WriteFile(file, "mine", 4, &written, nullptr);
  CloseHandle(file);

  RunOptions options;
  options.faults = L"GetTickCount=return:0";
  EXPECT_EQ(run.Run(Quoted(FaultEdition()), options).exitCode,
            static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadWholeFile(occupant), "mine");
  EXPECT_EQ(run.TempEntries().size(), 1u);
}

// What a program that watches the temp folder can put into a fresh scratch directory before the run
// fails: the seam moves the entries of a folder in right after the directory's creation.
struct PlantCase {
  const char* name;
  bool longDirectory;     // a subdirectory whose full path is 260 characters or more
  bool updaterDirectory;  // a directory named BrelixUpdater.exe: the extraction's first file fails
  bool link;              // a link to a directory outside, holding a file of its own
  bool foreignFile;       // a plain file of a name no record has
  const char* faults;     // besides the planting
  DWORD exitCode;
};

// Under Wine the shell's deletion of such a directory deletes the run's current directory's
// contents instead (the long subdirectory) and empties a linked directory's target (the link). A
// failed run deletes only the files it wrote: every planted entry stays, with what is in it,
// nothing outside the scratch directory changes, and none of the payload's files is left.
TEST(RunFaults, AFailedRunDeletesOnlyTheFilesItWrote) {
  const PlantCase cases[] = {
      {"long subdirectory", true, false, false, false, "ShellExecuteW=return:2", 2},
      {"long subdirectory, updater directory", true, true, false, false, "", 80},
      {"link", false, false, true, false, "ShellExecuteW=return:2", 2},
      {"link, updater directory", false, true, true, false, "", 80},
      {"foreign file", false, false, false, true, "ShellExecuteW=return:2", 2},
      {"everything", true, true, true, true, "", 80},
  };
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunFolder run;
    const std::wstring plant = run.root() + L"\\plant";
    const std::wstring target = run.root() + L"\\target";
    ASSERT_TRUE(CreateDirectoryW(plant.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(WriteNewFile(target + L"\\target.txt", "kept"));
    const std::wstring scratch = run.temp() + L"bis1a2b";

    std::vector<std::wstring> planted;
    const std::wstring longName(265 - scratch.size(), L'd');
    ASSERT_LE(longName.size(), 255u);
    if (c.longDirectory) {
      const std::wstring& name = longName;
      ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + plant + L"\\" + name).c_str(), nullptr));
      ASSERT_TRUE(WriteNewFile(plant + L"\\" + name + L"\\inner.txt", "kept"));
      planted.push_back(name);
    }
    if (c.updaterDirectory) {
      ASSERT_TRUE(CreateDirectoryW((plant + L"\\BrelixUpdater.exe").c_str(), nullptr));
      planted.push_back(L"BrelixUpdater.exe");
    }
    ScopedEnvironment environment;
    if (c.link) {
      // A link moved by the seam where links move; under Wine one made in place by a host program.
      const std::wstring temp = run.temp().substr(0, run.temp().size() - 1);
      const HostCommand command = HostLinkCommand(temp, L"\\bis1a2b\\link", target);
      if (!command.application.empty()) {
        environment.Set(L"EXESTUB_FAULTS_PLANT_APP", command.application);
        environment.Set(L"EXESTUB_FAULTS_PLANT_LINE", command.line);
        environment.Set(L"EXESTUB_FAULTS_PLANT_WAIT", scratch + L"\\link");
      } else {
        ASSERT_TRUE(MakeDirectoryLink(plant + L"\\link", target)) << "no directory link";
      }
      planted.push_back(L"link");
    }
    if (c.foreignFile) {
      ASSERT_TRUE(WriteNewFile(plant + L"\\notes.txt", "kept"));
      planted.push_back(L"notes.txt");
    }

    environment.Set(L"EXESTUB_FAULTS_PLANT", plant);
    RunOptions options;
    options.faults = L"GetTickCount=return:0x1a2b,SHCreateDirectoryExW=plant";
    if (*c.faults != 0) options.faults += L"," + Widen(c.faults);
    const ChildOutcome outcome = run.Run(Quoted(FaultEdition()), options);
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, c.exitCode);

    EXPECT_EQ(ReadWholeFile(run.keptFile()), "kept");
    EXPECT_EQ(ReadWholeFile(target + L"\\target.txt"), "kept");
    std::vector<std::wstring> left;
    for (const auto& entry : DirectoryFiles(scratch)) left.push_back(entry.first);
    std::sort(left.begin(), left.end());
    std::sort(planted.begin(), planted.end());
    EXPECT_EQ(left, planted);
    if (c.longDirectory) {
      EXPECT_EQ(ReadWholeFile(scratch + L"\\" + longName + L"\\inner.txt"), "kept");
    }
    if (c.foreignFile) {
      EXPECT_EQ(ReadWholeFile(scratch + L"\\notes.txt"), "kept");
    }
    if (c.link) {
      EXPECT_TRUE(IsDirectoryLink(scratch + L"\\link"));
    }
    EXPECT_TRUE(RemoveDirectoryLink(scratch + L"\\link"));
    EXPECT_TRUE(RemoveDirectoryLink(plant + L"\\link"));
  }
}

}  // namespace
}  // namespace exestub::test
