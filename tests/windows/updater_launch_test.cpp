// The updater launch, in-process under Wine: the updater path and the launch parameters of both
// modes with their length limits, and real launches of the sample updater.
#include "exestub/handoff/updater_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exestub/payload/created_files_win.h"
#include "exestub/payload/payload_file_win.h"
#include "support/bootstrap_run.h"
#include "support/temp_entries.h"

namespace exestub {
namespace {

using test::Narrow;

// Lowercase and without leading zeros, as the launch line has it: 0x1F gives "1f". The buffer
// holds the eight digits of the largest value and the terminator.
std::wstring Hex(uint32_t value) {
  wchar_t text[9] = {};
  wsprintfW(text, L"%x", value);
  return text;
}

TEST(FormatUpdaterPath, AppendsTheUpdaterAndRefuses260Characters) {
  // 3 + 238 = 241 characters; the backslash and the updater's name add 18, which gives 259, the
  // longest path accepted. One more "d" makes 260.
  const std::wstring dir241 = L"C:\\" + std::wstring(238, L'd');
  const struct {
    std::wstring directory;
    std::wstring expected;  // empty: refused
  } cases[] = {
      {L"C:\\Temp\\bis1a2b", L"C:\\Temp\\bis1a2b\\BrelixUpdater.exe"},
      {dir241, dir241 + L"\\BrelixUpdater.exe"},  // 259 characters
      {dir241 + L"d", L""},                       // 260
      {dir241 + std::wstring(40, L'd'), L""},     // does not fit the buffer at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory.size());
    wchar_t path[kFormattedPathCapacity];
    // Filled with a marker so that the terminator must come from the function: a refused path has
    // to read back as an empty string, not as leftover memory.
    for (wchar_t& ch : path) ch = L'#';
    EXPECT_EQ(FormatUpdaterPath(c.directory.c_str(), path), !c.expected.empty());
    EXPECT_EQ(std::wstring(path), c.expected);
  }
}

// A null tag leaves out -extra altogether, while an empty tag keeps it with empty quotes. The
// checksum is printed in lowercase hex without padding.
TEST(FormatDefaultParameters, GivesTheChecksumTheDirectoryAndTheTag) {
  const struct {
    uint32_t checksum;
    const char* tag;
    std::wstring expected;
  } cases[] = {
      {0, nullptr, L"-install -h 0x0 -t \"C:\\T\\bis1\""},
      {0xABCDEF01, nullptr, L"-install -h 0xabcdef01 -t \"C:\\T\\bis1\""},
      {0x1F, "", L"-install -h 0x1f -t \"C:\\T\\bis1\" -extra \"\""},
      {1, "ref-2024_fr.1", L"-install -h 0x1 -t \"C:\\T\\bis1\" -extra \"ref-2024_fr.1\""},
      // Widened from the ANSI code page (1252 here); control characters and backslashes pass.
      {1, "\xe9t\xe9\\\t%1", L"-install -h 0x1 -t \"C:\\T\\bis1\" -extra \"\u00e9t\u00e9\\\t%1\""},
  };
  std::vector<wchar_t> parameters(kLaunchParametersCapacity);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag != nullptr ? c.tag : "(no tag)");
    ASSERT_TRUE(FormatDefaultParameters(c.checksum, L"C:\\T\\bis1", c.tag, parameters.data()));
    EXPECT_EQ(std::wstring(parameters.data()), c.expected);
  }
}

// The fixed part ends in a space even when the tail is null or empty. A tail that brings its own
// leading space therefore gives two spaces, and its unpaired quote and "%1" pass unchanged.
TEST(FormatAutoUpdateParameters, ForwardsTheTailVerbatim) {
  const struct {
    const wchar_t* tail;
    std::wstring expected;
  } cases[] = {
      {L"", L"-install -systray -silent -t \"C:\\T\\bis1\" "},
      {nullptr, L"-install -systray -silent -t \"C:\\T\\bis1\" "},
      {L" -t \"x y\" %1 \"", L"-install -systray -silent -t \"C:\\T\\bis1\"  -t \"x y\" %1 \""},
  };
  std::vector<wchar_t> parameters(kLaunchParametersCapacity);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail != nullptr ? Narrow(c.tail) : "(null)");
    ASSERT_TRUE(FormatAutoUpdateParameters(L"C:\\T\\bis1", c.tail, parameters.data()));
    EXPECT_EQ(std::wstring(parameters.data()), c.expected);
  }
}

// Results of 1 to 65534 characters are accepted; 65535 (which would fit with its terminator) and
// anything longer are refused, in both modes, leaving the buffer empty.
TEST(FormatLaunchParameters, AcceptUpTo65534Characters) {
  const std::wstring directory = L"C:\\T\\bis1";
  // The fixed text around an empty tag is 40 characters and the one before the tail is 41, so a
  // total of 65534 takes a tag of 65494 or a tail of 65493. Both are measured from the literal
  // text, which must match what the functions write for this directory.
  const size_t taggedBase = std::wstring(L"-install -h 0x0 -t \"C:\\T\\bis1\" -extra \"\"").size();
  const size_t autoBase = std::wstring(L"-install -systray -silent -t \"C:\\T\\bis1\" ").size();
  std::vector<wchar_t> parameters(kLaunchParametersCapacity);
  for (size_t length : {65533u, 65534u, 65535u, 65536u, 70000u}) {
    SCOPED_TRACE(length);
    const bool accepted = length <= 65534;
    const std::string tag(length - taggedBase, 'x');
    // Without a non-empty start, a refusal that never touched the buffer could pass for one that
    // cleared it.
    parameters[0] = L'#';
    EXPECT_EQ(FormatDefaultParameters(0, directory.c_str(), tag.c_str(), parameters.data()),
              accepted);
    EXPECT_EQ(std::wstring(parameters.data()).size(), accepted ? length : 0);

    const std::wstring tail(length - autoBase, L'y');
    parameters[0] = L'#';
    EXPECT_EQ(FormatAutoUpdateParameters(directory.c_str(), tail.c_str(), parameters.data()),
              accepted);
    EXPECT_EQ(std::wstring(parameters.data()).size(), accepted ? length : 0);
  }
}

// A scratch directory of the test's own holding the sample updater, whose report goes to a file
// beside it.
class LaunchUpdaterTest : public testing::Test {
 protected:
  void SetUp() override {
    work_ = test::TempPath() + L"launch-test-" + std::to_wstring(GetCurrentProcessId());
    directory_ = work_ + L"\\bis1";
    report_ = work_ + L"\\report.txt";
    // The process id keeps test processes apart, but tests of one process share the name, so this
    // fails if an earlier test's folder is still there.
    ASSERT_TRUE(CreateDirectoryW(work_.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW(directory_.c_str(), nullptr)) << GetLastError();
    // Set before the launch, because a child gets its environment when it is started.
    environment_.Set(L"EXESTUB_UPDATER_REPORT", report_);
  }
  // A started updater can outlive the test body, and its program file and current directory cannot
  // be deleted while it runs, hence the removal that retries.
  void TearDown() override { test::RemoveTreeWhenFree(work_); }

  // Writes the sample updater into the directory as a run does, held in files_ (open without
  // sharing) until the launch hands it over: a launch that did not would fail to start it.
  void PlaceUpdater() {
    const std::string bytes = test::ReadWholeFile(EXESTUB_SAMPLE_UPDATER);
    ASSERT_NE(bytes, "<missing>");
    static const char kName[] = "BrelixUpdater.exe";
    PayloadRecord record;
    // The record only points into kName and bytes, so both must live until WritePayloadFile
    // returns.
    record.name = reinterpret_cast<const uint8_t*>(kName);
    record.nameLength = sizeof kName - 1;
    record.data = reinterpret_cast<const uint8_t*>(bytes.data());
    record.dataSize = static_cast<uint32_t>(bytes.size());
    wchar_t saved[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    // The record carries a bare file name, so the current directory decides where the file is
    // written.
    ASSERT_TRUE(SetCurrentDirectoryW(directory_.c_str()));
    const DWORD error = WritePayloadFile(record, &files_);
    // Restored before the result is checked: a failing ASSERT leaves the function at once, and the
    // process would stay in the directory that TearDown has to delete.
    SetCurrentDirectoryW(saved);
    ASSERT_EQ(error, 0u);
  }

  test::UpdaterReport WaitForReport() {
    // The unsigned difference from this start stays right even when GetTickCount wraps around to
    // 0.
    const DWORD start = GetTickCount();
    while (!test::Exists(report_) && GetTickCount() - start < 30000) Sleep(20);
    test::UpdaterReport report;
    const std::string bytes = test::ReadWholeFile(report_);
    // After a timeout the text is "<missing>", which has no line break. Then end is npos, end + 1
    // is 0, and both fields below receive "<missing>", so callers check present first.
    report.present = bytes != "<missing>";
    const size_t end = bytes.find('\n');
    const std::string first = bytes.substr(0, end);
    report.commandLine = std::wstring(first.begin(), first.end());
    const size_t next = bytes.find('\n', end + 1);
    // The second line without its line break: in "a\nbc\n", end is 1 and next is 4, which gives 2
    // characters from index 2.
    const std::string second = bytes.substr(end + 1, next - end - 1);
    report.currentDirectory = std::wstring(second.begin(), second.end());
    return report;
  }

  // The first report line as WaitForReport returns it, with its "command_line=" key still in front
  // and the updater's path in quotes.
  std::wstring Line(const std::wstring& parameters) const {
    return L"command_line=\"" + directory_ + L"\\BrelixUpdater.exe\" " + parameters;
  }

  CreatedFiles files_;
  std::wstring work_;
  std::wstring directory_;
  std::wstring report_;
  test::ScopedEnvironment environment_;
};

TEST_F(LaunchUpdaterTest, StartsTheUpdaterInTheScratchDirectoryInDefaultMode) {
  PlaceUpdater();
  const std::wstring image = test::BootstrapPath();
  const LaunchOutcome outcome =
      LaunchUpdater(StartMode::kDefault, image.c_str(), directory_.c_str(), nullptr, &files_);
  ASSERT_TRUE(outcome.launched) << outcome.status;
  const test::UpdaterReport report = WaitForReport();
  ASSERT_TRUE(report.present);
  // The checksum is read from the same image that was launched, so a rebuilt bootstrap needs no
  // change here. The line ends after the directory, so the image must give no tag; even an empty
  // one would add -extra.
  EXPECT_EQ(report.commandLine, Line(L"-install -h 0x" + Hex(test::StoredChecksum(image)) +
                                     L" -t \"" + directory_ + L"\""));
  EXPECT_EQ(report.currentDirectory, L"current_directory=" + directory_);
}

TEST_F(LaunchUpdaterTest, ReadsNothingOfTheImageInAutoUpdateMode) {
  PlaceUpdater();
  // The null image shows that this mode starts the updater without one.
  const LaunchOutcome outcome =
      LaunchUpdater(StartMode::kAutoUpdate, nullptr, directory_.c_str(), L" a \"b c\"", &files_);
  ASSERT_TRUE(outcome.launched) << outcome.status;
  const test::UpdaterReport report = WaitForReport();
  ASSERT_TRUE(report.present);
  // Two spaces follow the directory: one from the fixed part and one that the tail brings.
  EXPECT_EQ(report.commandLine,
            Line(L"-install -systray -silent -t \"" + directory_ + L"\"  a \"b c\""));
}

TEST_F(LaunchUpdaterTest, FailsWithTheStatusOfTheFailingStepAndStartsNothing) {
  const std::wstring notAnImage = work_ + L"\\report-free.txt";
  HANDLE file = CreateFileW(notAnImage.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "no image here, but long enough to hold DOS and PE headers if it were one.", 74,
            &written, nullptr);
  // Opened without sharing, so it must be closed before the malformed image case can read it.
  CloseHandle(file);
  const std::wstring bootstrap = test::BootstrapPath();
  const std::wstring missing = work_ + L"\\missing.exe";
  // 3 + 239 = 242 characters, which the updater's name brings to 260, one more than is accepted.
  const std::wstring longDirectory = L"C:\\" + std::wstring(239, L'd');

  // With the updater in directory_, the cases that use that directory can fail only for their own
  // reason. The last two pass work_, which holds no updater.
  PlaceUpdater();
  // The table keeps raw pointers into the strings above, which must stay alive and unchanged until
  // the loop ends.
  const struct {
    const char* what;
    StartMode mode;
    const wchar_t* image;
    const wchar_t* directory;
    StatusCode status;
  } cases[] = {
      {"refused mode", StartMode::kRefused, bootstrap.c_str(), directory_.c_str(), 87},
      {"updater path too long", StartMode::kAutoUpdate, nullptr, longDirectory.c_str(), 161},
      {"image missing", StartMode::kDefault, missing.c_str(), directory_.c_str(), 2},
      {"image malformed", StartMode::kDefault, notAnImage.c_str(), directory_.c_str(), 0x4005},
      {"updater missing", StartMode::kDefault, bootstrap.c_str(), work_.c_str(), 2},
      {"updater missing, -au", StartMode::kAutoUpdate, nullptr, work_.c_str(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CreatedFiles files;
    const LaunchOutcome outcome = LaunchUpdater(c.mode, c.image, c.directory, L"", &files);
    EXPECT_FALSE(outcome.launched);
    EXPECT_EQ(outcome.status, c.status);
  }
  // An updater started by mistake would need a moment to write its report, so its absence means
  // something only after a wait.
  Sleep(500);
  EXPECT_FALSE(test::Exists(report_));
}

}  // namespace
}  // namespace exestub
