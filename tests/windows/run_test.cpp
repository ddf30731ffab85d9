// The real bootstrap run whole under Wine: what the sample updater receives in both modes, what a
// run leaves behind, and each failure of a run that Wine can produce for real, with its exit code
// and the removal of the scratch directory. Each run goes for the raw edition and for the same
// payload as a compressed edition on the compressed bootstrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/bootstrap_run.h"

namespace exestub::test {
namespace {

using FileList = std::vector<std::pair<std::wstring, uint64_t>>;

std::wstring Hex(uint32_t value) {
  wchar_t text[9] = {};
  wsprintfW(text, L"%x", value);
  return text;
}

std::wstring RunImage(const wchar_t* name) {
  return std::wstring(EXESTUB_RUN_IMAGES) + L"\\" + name;
}

std::wstring Edition(const wchar_t* name) {
  return std::wstring(EXESTUB_EDITIONS_DIR) + L"\\" + name;
}

// The French payload compressed, on the compressed bootstrap, and its signed copies.
std::wstring Compressed() { return Edition(L"exestub_zstd_good.exe"); }
std::wstring CompressedRunImage(const wchar_t* name) {
  return std::wstring(EXESTUB_RUN_IMAGES) + L"\\compressed\\" + name;
}

// What the updater sees of its own start: its quoted full path, a blank, the parameters.
std::wstring UpdaterLine(const std::wstring& directory, const std::wstring& parameters) {
  return Quoted(directory + L"\\BrelixUpdater.exe") + L" " + parameters;
}

std::wstring DefaultParameters(const std::wstring& image, const std::wstring& directory,
                               const char* tag) {
  std::wstring parameters =
      L"-install -h 0x" + Hex(StoredChecksum(image)) + L" -t \"" + directory + L"\"";
  if (tag != nullptr) parameters += L" -extra \"" + std::wstring(tag, tag + strlen(tag)) + L"\"";
  return parameters;
}

// The scratch directory's name: "bis" and the tick count in lower-case hexadecimal.
bool IsScratchName(const std::wstring& path, const std::wstring& temp) {
  if (path.compare(0, temp.size() + 3, temp + L"bis") != 0) return false;
  const std::wstring digits = path.substr(temp.size() + 3);
  return !digits.empty() && digits.size() <= 8 &&
         digits.find_first_not_of(L"0123456789abcdef") == std::wstring::npos &&
         (digits.size() == 1 || digits[0] != L'0');
}

// The sample payload as the updater lists it: by name with case ignored.
FileList ReportedPayload() {
  FileList files;
  for (const PayloadFile& file : SamplePayload()) files.emplace_back(file.name, file.bytes.size());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.first.c_str(), -1, b.first.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  return files;
}

// `directory` holds the sample payload, byte for byte, and nothing else.
void ExpectPayloadIn(const std::wstring& directory) {
  const std::vector<PayloadFile> payload = SamplePayload();
  ASSERT_EQ(payload.size(), 23u);
  EXPECT_EQ(DirectoryFiles(directory).size(), payload.size());
  for (const PayloadFile& file : payload) {
    EXPECT_TRUE(ReadWholeFile(directory + L"\\" + file.name) == file.bytes) << Narrow(file.name);
  }
}

TEST(Run, DefaultModeLaunchesTheUpdaterWithTheChecksumAndTheDirectory) {
  for (const std::wstring& image : {std::wstring(BootstrapPath()), Compressed()}) {
    SCOPED_TRACE(Narrow(image));
    const RunFolder run;
    const ChildOutcome outcome = run.Run(Quoted(image));
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, 0u);

    const UpdaterReport report = run.WaitForReport();
    ASSERT_TRUE(report.present);
    const std::wstring directory = run.OnlyTempEntry();
    ASSERT_TRUE(IsScratchName(directory, run.temp())) << Narrow(directory);
    EXPECT_EQ(report.commandLine,
              UpdaterLine(directory, DefaultParameters(image, directory, nullptr)));
    EXPECT_EQ(report.currentDirectory, directory);
    EXPECT_EQ(report.files, ReportedPayload());
    // Left to the updater: still there, whole, after the bootstrap has exited.
    ExpectPayloadIn(directory);
  }
}

TEST(Run, ExitsWithoutWaitingForTheUpdater) {
  const RunFolder run;
  RunOptions options;
  options.updaterSleepMs = 10000;  // room for a loaded machine
  const ChildOutcome outcome = run.Run(Quoted(BootstrapPath()), options);
  ASSERT_TRUE(outcome.started) << outcome.error;
  EXPECT_EQ(outcome.exitCode, 0u);
  // The updater is still asleep when the bootstrap has gone.
  EXPECT_FALSE(run.ReadReport().present);
  EXPECT_TRUE(run.WaitForReport().present);
  ExpectPayloadIn(run.OnlyTempEntry());
}

struct TagCase {
  std::wstring image;
  const char* tag;  // null: no -extra
};

TEST(Run, DefaultModePassesTheExtraTagOfASignedImage) {
  const TagCase cases[] = {
      {RunImage(L"signed.exe"), nullptr},
      {RunImage(L"tagged.exe"), "ref-2024_fr.1"},
      {RunImage(L"empty.exe"), ""},
      {RunImage(L"blank.exe"), nullptr},  // a tag with a blank is refused: no -extra
      {CompressedRunImage(L"signed.exe"), nullptr},
      {CompressedRunImage(L"tagged.exe"), "ref-2024_fr.1"},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(Narrow(c.image));
    const RunFolder run;
    const std::wstring& image = c.image;
    const ChildOutcome outcome = run.Run(Quoted(image));
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, 0u);
    const UpdaterReport report = run.WaitForReport();
    ASSERT_TRUE(report.present);
    const std::wstring directory = run.OnlyTempEntry();
    EXPECT_EQ(report.commandLine,
              UpdaterLine(directory, DefaultParameters(image, directory, c.tag)));
    EXPECT_EQ(report.files, ReportedPayload());
    ExpectPayloadIn(directory);
  }
}

struct TailCase {
  std::wstring image;
  std::wstring tail;
};

TEST(Run, AutoUpdateModeForwardsTheRestOfTheTailVerbatim) {
  const TailCase cases[] = {
      {BootstrapPath(), L"-au"},  // the template's blank ends the parameters
      {BootstrapPath(), L"-AU "},
      {BootstrapPath(), L"-aU  x \"q r\" -t \"C:\\other dir\" -extra \"\" \"unclosed"},
      {RunImage(L"tagged.exe"), L"-au -x"},  // the tag is not read in this mode
      {Compressed(), L"-au"},
      {CompressedRunImage(L"tagged.exe"), L"-au -x"},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(Narrow(c.image + L" " + c.tail));
    const RunFolder run;
    const std::wstring& image = c.image;
    const ChildOutcome outcome = run.Run(Quoted(image) + L" " + c.tail);
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, 0u);
    const UpdaterReport report = run.WaitForReport();
    ASSERT_TRUE(report.present);
    const std::wstring directory = run.OnlyTempEntry();
    EXPECT_EQ(report.commandLine,
              UpdaterLine(directory, L"-install -systray -silent -t \"" + directory + L"\" " +
                                         c.tail.substr(3)));
    EXPECT_EQ(report.currentDirectory, directory);
    EXPECT_EQ(report.files, ReportedPayload());
    ExpectPayloadIn(directory);
  }
}

struct FailureCase {
  const char* what;
  std::wstring image;
  std::wstring tail;      // behind the program name
  size_t tempPathLength;  // 0: a short temp folder
  DWORD exitCode;
  DWORD windowsExitCode = 0;  // where Windows gives another code than Wine, that code
};

TEST(Run, AFailedRunExitsWithItsStatusAndLeavesNothingBehind) {
  // 257 + "bis" + one digit or more: 260 characters or more. 243 + "bis" + 1 to 8 digits: 247 to
  // 254, which the updater's 18 characters take past 259. A path of 261 characters does not fit
  // the 260 of the buffer: Wine's GetTempPathW then fails, with ERROR_FILENAME_EXCED_RANGE;
  // Windows' returns the length it needs instead, which the run refuses with 122.
  const FailureCase cases[] = {
      {"scratch directory name too long", BootstrapPath(), L"", 257, 161},
      {"temp path too long for its buffer", BootstrapPath(), L"", 261, 206, 122},
      {"no RT_RCDATA resource in the image", Edition(L"exestub_no_rcdata.exe"), L"", 0, 1813},
      {"no payload record in the image", Edition(L"exestub_no_records.exe"), L"", 0, 2},
      {"payload without the updater", Edition(L"exestub_no_updater.exe"), L"", 0, 2},
      {"updater path too long", BootstrapPath(), L"", 243, 161},
      {"updater path too long, -au mode", BootstrapPath(), L" -au x", 243, 161},
      {"launch parameters too long", RunImage(L"long.exe"), L"", 0, 13},
      // "readme." would be written as "readme", a name no record has: the extraction refuses it.
      // Under a long temp path the shell cannot delete the directory, and the run's own cleanup
      // deletes only the files its records name.
      {"a record name Windows would rewrite", Edition(L"exestub_dot_name.exe"), L"", 0, 13},
      {"a record name Windows would rewrite, long temp path", Edition(L"exestub_dot_name.exe"), L"",
       240, 13},
      // A damaged compressed payload is found before the first file is written.
      {"a flipped bit in the compressed frame", Edition(L"exestub_zstd_flipped.exe"), L"", 0, 13},
      {"a truncated compressed frame", Edition(L"exestub_zstd_truncated.exe"), L"", 0, 13},
      {"a container stating the wrong decoded size", Edition(L"exestub_zstd_oversized.exe"), L"", 0,
       13},
      {"a compressed record cut short", Edition(L"exestub_zstd_short.exe"), L"", 0, 13},
      {"a compressed record name Windows would rewrite", Edition(L"exestub_zstd_dot_name.exe"), L"",
       0, 13},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RunFolder run(c.tempPathLength);
    if (c.tempPathLength != 0) {
      ASSERT_EQ(run.temp().size(), c.tempPathLength);
    }
    const ChildOutcome outcome = run.Run(Quoted(c.image) + c.tail);
    ASSERT_TRUE(outcome.started) << outcome.error;
    if (outcome.exitCode != c.windowsExitCode || c.windowsExitCode == 0) {
      EXPECT_EQ(outcome.exitCode, c.exitCode);
    }
    // Nothing created, or the scratch directory removed with every file in it; nothing started.
    EXPECT_TRUE(run.TempEntries().empty()) << Narrow(run.OnlyTempEntry());
    EXPECT_FALSE(run.ReadReport().present);
  }
}

}  // namespace
}  // namespace exestub::test
