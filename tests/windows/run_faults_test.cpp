// The failures of a run that Wine cannot produce for real, made by the fault seam of the test
// edition exestub_faults.exe (the shipped entry, libraries and resources, with chosen platform
// calls failing): the exit code of each, and what the run leaves in its temp folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/bootstrap_run.h"

namespace exestub::test {
namespace {

std::wstring FaultEdition() { return std::wstring(EXESTUB_EDITIONS_DIR) + L"\\exestub_faults.exe"; }

enum class Left {
  kNothing,   // nothing was created, or the scratch directory was removed
  kEmpty,     // the scratch directory, empty: it could not be held, so it is not the run's
  kOneFile,   // the scratch directory, holding one of the payload's files that could not be deleted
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
// parameters (#3) and the failure report (#4); LoadLibraryExW for SHELL32 (#1) and the extraction's
// image (#2); CreateFileW for the hold on the scratch directory (#1), its emptiness check (#2),
// then by the checksum reader (#3); SetFileInformationByHandle first for the cleanup's first
// deletion; LoadStringW for the caption (#1) and the message (#2).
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
    // Created, but it cannot be held: not known to be the run's, it stays.
    {"CreateFileW#1=fail:5", L"", 5, Left::kEmpty},
    {"CreateFileW#2=fail:5", L" -au", 5, Left::kEmpty},
    // After it: removed before the report.
    {"LoadLibraryExW#2=fail:193", L"", 193, Left::kNothing},
    {"WriteFile#1=fail:112", L"", 112, Left::kNothing},
    {"WriteFile#5=fail:112", L" -au", 112, Left::kNothing},
    {"WriteFile#2=short", L"", 29, Left::kNothing},
    {"CreateFileW#3=fail:32", L"", 32, Left::kNothing},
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
    // A file that cannot be deleted stays, and the directory with it, whether the files were still
    // held (a failed write) or handed over (a failed launch).
    {"SetFileInformationByHandle#1=fail:5,WriteFile#5=fail:112", L"", 112, Left::kOneFile},
    {"SetFileInformationByHandle#1=fail:5,ShellExecuteW=return:2", L"", 2, Left::kOneFile},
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
      case Left::kEmpty:
        EXPECT_TRUE(DirectoryFiles(run.OnlyTempEntry()).empty());
        EXPECT_FALSE(run.ReadReport().present);
        break;
      case Left::kOneFile:
        EXPECT_EQ(DirectoryFiles(run.OnlyTempEntry()).size(), 1u);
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

// What a program that watches the temp folder can put into the scratch directory while a run goes
// on, and where: a subdirectory whose full path is 260 characters or more (with a file in it), a
// link to a directory and one to a file outside, a hard link to a file outside, a file of a name no
// record has and, where it says so, a file, a hard link and a file link under the names of records
// the run has not written yet.
// The links are made by a host program under Wine (whose own links are none); the rest is moved in
// from a folder of the test's by the seam.
enum class Step {
  kCreation,      // right after the directory's creation, before the run holds it
  kBetweenFiles,  // before the fifth payload file is created
  kCleanup,       // before the cleanup's first deletion
};

struct PlanterCase {
  const char* name;
  Step step;
  const char* faults;  // the planting rule and the run's own faults
  bool underPayloadName;
  DWORD exitCode;
};

// The names of records 1020 to 1022, which a run that fails at or before record 1010 never writes:
// a link to a file, a hard link and a plain file are planted under them.
constexpr wchar_t kLinkUnderRecordName[] = L"puce.gif";
constexpr wchar_t kHardLinkUnderRecordName[] = L"pixel.gif";
constexpr wchar_t kFileUnderRecordName[] = L"BrelixFr.dll";

struct PlanterRun {
  explicit PlanterRun(const RunFolder& run) : run(run) {
    outside = run.root() + L"\\outside";
    plant = run.root() + L"\\plant";
    scratch = run.temp() + L"bis1a2b";
    longName = std::wstring(265 - scratch.size(), L'd');
  }

  // Makes the targets outside that every link leads to, and in the plant folder a long
  // subdirectory with a file in it, a hard link to a file outside and a file of a name no record
  // has.
  void MakeTargetsAndPlants() {
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((outside + L"\\dir").c_str(), nullptr));
    ASSERT_TRUE(WriteNewFile(outside + L"\\dir\\marker.txt", "kept"));
    ASSERT_TRUE(WriteNewFile(outside + L"\\file.txt", "kept"));
    ASSERT_TRUE(WriteNewFile(outside + L"\\hard.txt", "kept"));
    ASSERT_TRUE(CreateDirectoryW(plant.c_str(), nullptr));
    ASSERT_LE(longName.size(), 255u);
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + plant + L"\\" + longName).c_str(), nullptr));
    ASSERT_TRUE(WriteNewFile(plant + L"\\" + longName + L"\\inner.txt", "kept"));
    ASSERT_TRUE(
        CreateHardLinkW((plant + L"\\hlink").c_str(), (outside + L"\\hard.txt").c_str(), nullptr))
        << GetLastError();
    ASSERT_TRUE(WriteNewFile(plant + L"\\notes.txt", "kept"));
  }

  // Makes what will be planted at the seam's step, and the targets outside.
  void Prepare(bool underPayloadName, ScopedEnvironment* environment) {
    MakeTargetsAndPlants();
    if (testing::Test::HasFatalFailure()) return;
    planted = {longName, L"hlink", L"notes.txt", L"dlink", L"flink"};
    std::vector<std::pair<std::wstring, std::wstring>> links = {
        {L"\\bis1a2b\\dlink", outside + L"\\dir"}, {L"\\bis1a2b\\flink", outside + L"\\file.txt"}};
    if (underPayloadName) {
      ASSERT_TRUE(WriteNewFile(plant + L"\\" + kFileUnderRecordName, "kept"));
      ASSERT_TRUE(CreateHardLinkW((plant + L"\\" + kHardLinkUnderRecordName).c_str(),
                                  (outside + L"\\hard.txt").c_str(), nullptr));
      links.push_back(
          {std::wstring(L"\\bis1a2b\\") + kLinkUnderRecordName, outside + L"\\file.txt"});
      planted.insert(planted.end(),
                     {kFileUnderRecordName, kHardLinkUnderRecordName, kLinkUnderRecordName});
    }
    const std::wstring temp = run.temp().substr(0, run.temp().size() - 1);
    const HostCommand command = HostLinksCommand(temp, links);
    ASSERT_FALSE(command.application.empty()) << "links are made from the host side under Wine";
    environment->Set(L"EXESTUB_FAULTS_PLANT", plant);
    environment->Set(L"EXESTUB_FAULTS_PLANT_INTO", scratch);
    environment->Set(L"EXESTUB_FAULTS_PLANT_APP", command.application);
    environment->Set(L"EXESTUB_FAULTS_PLANT_LINE", command.line);
    environment->Set(L"EXESTUB_FAULTS_PLANT_WAIT", scratch + L"\\flink");
    underPayloadName_ = underPayloadName;
  }

  // Nothing outside the scratch directory changed: the run's current directory and every link's
  // target.
  void ExpectOutsideKept() const {
    EXPECT_EQ(ReadWholeFile(run.keptFile()), "kept");
    EXPECT_EQ(DirectoryFiles(outside + L"\\dir").size(), 1u);
    EXPECT_EQ(ReadWholeFile(outside + L"\\dir\\marker.txt"), "kept");
    EXPECT_EQ(ReadWholeFile(outside + L"\\file.txt"), "kept");
    EXPECT_EQ(ReadWholeFile(outside + L"\\hard.txt"), "kept");
  }

  // Nothing outside the scratch directory changed, and everything planted is in it as it was.
  void ExpectEverythingPlantedKept() const {
    ExpectOutsideKept();
    EXPECT_EQ(ReadWholeFile(scratch + L"\\" + longName + L"\\inner.txt"), "kept");
    EXPECT_EQ(ReadWholeFile(scratch + L"\\notes.txt"), "kept");
    EXPECT_EQ(ReadWholeFile(scratch + L"\\hlink"), "kept");
    EXPECT_TRUE(IsDirectoryLink(scratch + L"\\dlink"));
    EXPECT_EQ(ReadWholeFile(scratch + L"\\flink"), "kept");
    if (underPayloadName_) {
      for (const wchar_t* name :
           {kFileUnderRecordName, kHardLinkUnderRecordName, kLinkUnderRecordName}) {
        EXPECT_EQ(ReadWholeFile(scratch + L"\\" + name), "kept") << Narrow(name);
      }
    }
  }

  // The names in the scratch directory, sorted.
  std::vector<std::wstring> Left() const {
    std::vector<std::wstring> left;
    for (const auto& entry : DirectoryFiles(scratch)) left.push_back(entry.first);
    std::sort(left.begin(), left.end());
    return left;
  }

  void RemoveLinks() const {
    EXPECT_TRUE(RemoveHostEntry(scratch + L"\\dlink"));
    EXPECT_TRUE(RemoveHostEntry(scratch + L"\\flink"));
    if (underPayloadName_) {
      EXPECT_TRUE(RemoveHostEntry(scratch + L"\\" + kLinkUnderRecordName));
    }
  }

  const RunFolder& run;
  std::wstring outside;
  std::wstring plant;
  std::wstring scratch;
  std::wstring longName;
  std::vector<std::wstring> planted;
  bool underPayloadName_ = false;
};

// At every step, whether the run fails or succeeds: the run writes only into files it created,
// deletes only those, never follows a link, and leaves everything planted as it was. Planted right
// after the creation, the directory is not the run's (145, nothing written); a planted file under
// a record's name stops the run when it reaches that record (80). Each case runs several times
// (the race the old cleanup lost did so in 6 of 20 runs).
TEST(RunFaults, APlanterAtEveryStepMakesTheRunDeleteOrWriteNothingElse) {
  constexpr int kRepeats = 3;
  const PlanterCase cases[] = {
      {"creation, failing", Step::kCreation, "SHCreateDirectoryExW=plant,ShellExecuteW=return:2",
       false, ERROR_DIR_NOT_EMPTY},
      {"creation, succeeding", Step::kCreation, "SHCreateDirectoryExW=plant", true,
       ERROR_DIR_NOT_EMPTY},
      {"between files, failing", Step::kBetweenFiles, "CreateFileA#5=plant,ShellExecuteW=return:2",
       false, 2},
      {"between files, succeeding", Step::kBetweenFiles, "CreateFileA#5=plant", false, 0},
      {"between files, a record's name", Step::kBetweenFiles, "CreateFileA#5=plant", true,
       ERROR_FILE_EXISTS},
      {"cleanup after a failed launch", Step::kCleanup,
       "SetFileInformationByHandle#1=plant,ShellExecuteW=return:2", false, 2},
      {"cleanup after a failed write, a record's name", Step::kCleanup,
       "SetFileInformationByHandle#2=plant,WriteFile#10=fail:112", true, 112},
  };
  const size_t payloadFiles = SamplePayload().size();
  for (const PlanterCase& c : cases) {
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(repeat + 1));
      const RunFolder run;
      PlanterRun planter(run);
      ScopedEnvironment environment;
      planter.Prepare(c.underPayloadName, &environment);
      if (HasFatalFailure()) return;
      RunOptions options;
      options.faults = L"GetTickCount=return:0x1a2b," + Widen(c.faults);
      const ChildOutcome outcome = run.Run(Quoted(FaultEdition()), options);
      ASSERT_TRUE(outcome.started) << outcome.error;
      EXPECT_EQ(outcome.exitCode, c.exitCode);
      planter.ExpectEverythingPlantedKept();

      std::vector<std::wstring> expected = planter.planted;
      if (c.exitCode == 0) {
        EXPECT_TRUE(run.WaitForReport().present);
        for (const PayloadFile& file : SamplePayload()) expected.push_back(file.name);
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(planter.Left(), expected);
      if (c.exitCode == 0) {
        EXPECT_EQ(DirectoryFiles(planter.scratch).size(), payloadFiles + 5);
      }
      planter.RemoveLinks();
    }
  }
}

// A watcher that races the run instead of acting at a chosen step: a thread that, as soon as a
// scratch directory shows in the temp folder, moves a long subdirectory, a hard link and a file
// into it, and has the host link a directory and, under a record's name, a file. The
// run may see them before it holds the directory (145) or not (the run's own outcome, or 80 when
// the file link took a record's name first); whichever, nothing outside changes and everything
// planted stays. Twenty runs each way: the old cleanup lost this race in 6 of 20.
TEST(RunFaults, AWatcherRacingTheRunChangesNothingOutside) {
  constexpr int kRuns = 20;
  for (const bool failing : {true, false}) {
    for (int attempt = 0; attempt < kRuns; ++attempt) {
      SCOPED_TRACE(std::string(failing ? "failing" : "succeeding") + ", run " +
                   std::to_string(attempt + 1));
      const RunFolder run;
      PlanterRun planter(run);
      planter.MakeTargetsAndPlants();
      if (HasFatalFailure()) return;
      const std::wstring& outside = planter.outside;
      const std::wstring& plant = planter.plant;
      const std::wstring& scratch = planter.scratch;
      const std::wstring& longName = planter.longName;
      const std::wstring temp = run.temp().substr(0, run.temp().size() - 1);
      const HostCommand links =
          HostLinksCommand(temp, {{L"\\bis1a2b\\dlink", outside + L"\\dir"},
                                  {L"\\bis1a2b\\termine.html", outside + L"\\file.txt"}});
      ASSERT_FALSE(links.application.empty()) << "links are made from the host side under Wine";

      std::atomic<bool> stop{false};
      std::thread watcher([&] {
        while (!stop && GetFileAttributesW(scratch.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(0);
        if (stop) return;
        MoveFileExW((L"\\\\?\\" + plant + L"\\" + longName).c_str(),
                    (L"\\\\?\\" + scratch + L"\\" + longName).c_str(), 0);
        for (const wchar_t* name : {L"\\hlink", L"\\notes.txt"}) {
          MoveFileExW((plant + name).c_str(), (scratch + name).c_str(), 0);
        }
        ChildOptions options;
        options.application = links.application.c_str();
        RunExact(links.line, options);
      });
      RunOptions options;
      options.faults = std::wstring(L"GetTickCount=return:0x1a2b") +
                       (failing ? L",ShellExecuteW=return:2" : L"");
      const ChildOutcome outcome = run.Run(Quoted(FaultEdition()), options);
      stop = true;
      watcher.join();
      ASSERT_TRUE(outcome.started) << outcome.error;
      const DWORD own = failing ? 2 : 0;
      EXPECT_TRUE(outcome.exitCode == own || outcome.exitCode == ERROR_DIR_NOT_EMPTY ||
                  outcome.exitCode == ERROR_FILE_EXISTS)
          << outcome.exitCode;
      if (outcome.exitCode == 0) {
        EXPECT_TRUE(run.WaitForReport().present);
      }

      planter.ExpectOutsideKept();
      // What the watcher got in before the run ended stays, with what is in it.
      for (const wchar_t* name : {L"hlink", L"notes.txt"}) {
        const std::wstring path = scratch + L"\\" + name;
        if (Exists(path)) {
          EXPECT_EQ(ReadWholeFile(path), "kept") << Narrow(name);
        }
      }
      const std::wstring inner = scratch + L"\\" + longName + L"\\inner.txt";
      if (Exists(L"\\\\?\\" + scratch + L"\\" + longName)) {
        EXPECT_EQ(ReadWholeFile(inner), "kept");
      }
      // The file link, or the run's own file of that name: the host's rm removes either itself.
      EXPECT_TRUE(RemoveHostEntry(scratch + L"\\dlink"));
      EXPECT_TRUE(RemoveHostEntry(scratch + L"\\termine.html"));
    }
  }
}

}  // namespace
}  // namespace exestub::test
