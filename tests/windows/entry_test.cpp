// The real bootstrap, started on exact command lines: which tails are refused and which accepted.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/temp_entries.h"

namespace exestub::test {
namespace {

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Headless, the failure report's box cannot be shown, so the exit code is the status.
TEST(Entry, RefusedTailsExitWith87AndCreateNothing) {
  const wchar_t* tails[] = {
      L"-aux", L"-a", L"au", L"/au", L"-au\t", L"-au\tx", L"--au", L"x", L"-install",
      L"\"-au\"", L"-au\x00e9",
  };
  for (const wchar_t* tail : tails) {
    SCOPED_TRACE(Narrow(tail));
    const auto before = ScratchEntries();
    const ChildOutcome outcome = RunExact(Quoted(BootstrapPath()) + L" " + tail);
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, 87u);
    EXPECT_TRUE(NewEntries(before, ScratchEntries()).empty());
  }
}

struct AcceptedCase {
  std::wstring line;
  const wchar_t* application;
};

TEST(Entry, EmptyAndAuTailsAreAccepted) {
  const std::wstring exe = BootstrapPath();
  const AcceptedCase cases[] = {
      {Quoted(exe), nullptr},
      {Quoted(exe) + L"   \t  ", nullptr},
      {Quoted(exe) + L" -au", nullptr},
      {Quoted(exe) + L" -AU", nullptr},
      {Quoted(exe) + L"\t-Au x y", nullptr},
      {Quoted(exe) + L" -aU \"-t\" q", nullptr},
      {Quoted(exe) + L"-au", nullptr},                 // the switch glued to the name is the name
      {L"\"" + exe + L" -aux", exe.c_str()},          // an unclosed quote swallows the line
      {L"prog\" with blanks\".exe -au", exe.c_str()},  // a quoted stretch inside the name
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(Narrow(c.line));
    const auto before = ScratchEntries();
    ChildOptions options;
    options.application = c.application;
    const ChildOutcome outcome = RunExact(c.line, options);
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, 0u);
    for (const std::wstring& name : NewEntries(before, ScratchEntries())) {
      RemoveTree(TempPath() + name);
    }
  }
}

}  // namespace
}  // namespace exestub::test
