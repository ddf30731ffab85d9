// The real bootstrap, started on exact command lines: which tails are refused and which accepted.
#include <gtest/gtest.h>

#include <string>

#include "support/bootstrap_run.h"
#include "support/child_process.h"

namespace exestub::test {
namespace {

// Headless, the failure report's box cannot be shown, so the exit code is the status. Each run has
// a temp folder of its own, where a scratch directory would appear.
TEST(Entry, RefusedTailsExitWith87AndCreateNothing) {
  const wchar_t* tails[] = {
      L"-aux", L"-a", L"au",       L"/au",     L"-au\t",     L"-au\tx",
      L"--au", L"x",  L"-install", L"\"-au\"", L"-au\x00e9",
  };
  for (const wchar_t* tail : tails) {
    SCOPED_TRACE(Narrow(tail));
    const RunFolder run;
    const ChildOutcome outcome = run.Run(Quoted(BootstrapPath()) + L" " + tail);
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, 87u);
    EXPECT_TRUE(run.TempEntries().empty());
    EXPECT_FALSE(run.ReadReport().present);
  }
}

struct AcceptedCase {
  std::wstring line;
  const wchar_t* application;
  const wchar_t* forwarded;  // null: default mode; else -au mode with this rest of the tail
};

// The end of the updater's command line: the parameters behind the scratch directory.
std::wstring ExpectedEnding(const AcceptedCase& c) {
  return c.forwarded == nullptr ? L"\"" : std::wstring(L"\" ") + c.forwarded;
}

std::wstring ExpectedStart(const AcceptedCase& c) {
  return c.forwarded == nullptr ? L"-install -h 0x" : L"-install -systray -silent -t \"";
}

TEST(Entry, EmptyAndAuTailsAreAccepted) {
  const std::wstring exe = BootstrapPath();
  const AcceptedCase cases[] = {
      {Quoted(exe), nullptr, nullptr},
      {Quoted(exe) + L"   \t  ", nullptr, nullptr},
      {Quoted(exe) + L" -au", nullptr, L""},
      {Quoted(exe) + L" -AU", nullptr, L""},
      {Quoted(exe) + L"\t-Au x y", nullptr, L" x y"},
      {Quoted(exe) + L" -aU \"-t\" q", nullptr, L" \"-t\" q"},
      {Quoted(exe) + L"-au", nullptr, nullptr},             // the switch glued to the name
      {L"\"" + exe + L" -aux", exe.c_str(), nullptr},       // an unclosed quote swallows the line
      {L"prog\" with blanks\".exe -au", exe.c_str(), L""},  // a quoted stretch inside the name
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(Narrow(c.line));
    const RunFolder run;
    RunOptions options;
    options.application = c.application;
    const ChildOutcome outcome = run.Run(c.line, options);
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, 0u);
    // The updater ran with the parameters of the mode chosen.
    const UpdaterReport report = run.WaitForReport();
    ASSERT_TRUE(report.present);
    const std::wstring directory = run.OnlyTempEntry();
    const std::wstring updater = Quoted(directory + L"\\BrelixUpdater.exe") + L" ";
    EXPECT_EQ(report.commandLine.substr(0, updater.size()), updater);
    EXPECT_EQ(report.commandLine.substr(updater.size(), ExpectedStart(c).size()), ExpectedStart(c));
    const std::wstring ending = ExpectedEnding(c);
    ASSERT_GE(report.commandLine.size(), ending.size());
    EXPECT_EQ(report.commandLine.substr(report.commandLine.size() - ending.size()), ending);
  }
}

}  // namespace
}  // namespace exestub::test
