// SHELL32 bound on first use: from the system directory, once, and not before it is needed. This
// program imports nothing from SHELL32, so the library is loaded only by the binders.
#include "exestub/handoff/shell_library.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "exestub/handoff/held_directory_win.h"
#include "exestub/handoff/scratch_directory.h"
#include "support/child_process.h"
#include "support/temp_entries.h"

namespace exestub {
namespace {

// The exit code by which the child run of the fresh-process test says it ran and passed.
constexpr DWORD kFreshProcessPassed = 0x5C0FFEE;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring SystemDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  GetSystemDirectoryW(buffer, MAX_PATH);
  return buffer;
}

// The file of the module that holds `address`.
std::wstring ModuleFileOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const wchar_t*>(address), &module)) {
    return L"<no module>";
  }
  wchar_t buffer[MAX_PATH] = {};
  GetModuleFileNameW(module, buffer, MAX_PATH);
  return buffer;
}

TEST(ShellLibrary, BindsEachOperationFromTheSystemDirectoryOnce) {
  const void* bound[] = {reinterpret_cast<const void*>(BindShCreateDirectoryExW()),
                         reinterpret_cast<const void*>(BindShellExecuteW())};
  const void* again[] = {reinterpret_cast<const void*>(BindShCreateDirectoryExW()),
                         reinterpret_cast<const void*>(BindShellExecuteW())};
  const char* names[] = {"SHCreateDirectoryExW", "ShellExecuteW"};

  const HMODULE shell = GetModuleHandleW(L"shell32.dll");
  ASSERT_NE(shell, nullptr);
  const std::wstring expectedFile = Lower(SystemDirectory() + L"\\shell32.dll");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_NE(bound[i], nullptr);
    EXPECT_EQ(again[i], bound[i]);
    EXPECT_EQ(bound[i], reinterpret_cast<const void*>(GetProcAddress(shell, names[i])));
    EXPECT_EQ(Lower(ModuleFileOf(bound[i])), expectedFile);
  }
}

// Run only as a child of the test below, in a process that has bound nothing yet.
TEST(ShellLibraryInFreshProcess, DISABLED_LoadsNothingBeforeTheFirstBind) {
  ASSERT_EQ(GetModuleHandleW(L"shell32.dll"), nullptr);

  // Steps that stop before the shell is needed leave it unloaded.
  const std::wstring directory =
      test::TempPath() + L"scratch-test-fresh-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  wchar_t scratch[kFormattedPathCapacity];
  StatusCode status = 0;
  HeldDirectory held;
  EXPECT_FALSE(
      CreateScratchDirectory((std::wstring(256, L't') + L"\\").c_str(), scratch, &held, &status));
  EXPECT_EQ(status, 161u);
  EXPECT_EQ(GetModuleHandleW(L"shell32.dll"), nullptr);
  // Removing a directory needs no shell.
  const std::wstring empty = directory + L"\\empty";
  ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
  ASSERT_EQ(HoldEmptyDirectory(empty.c_str(), &held), 0u);
  EXPECT_TRUE(RemoveHeldDirectory(empty.c_str(), &held));
  EXPECT_EQ(GetModuleHandleW(L"shell32.dll"), nullptr);

  // The first use loads it, from the system directory.
  ASSERT_TRUE(CreateScratchDirectory((directory + L"\\").c_str(), scratch, &held, &status))
      << status;
  EXPECT_TRUE(RemoveHeldDirectory(scratch, &held));
  RemoveDirectoryW(directory.c_str());
  const HMODULE shell = GetModuleHandleW(L"shell32.dll");
  ASSERT_NE(shell, nullptr);
  wchar_t file[MAX_PATH] = {};
  GetModuleFileNameW(shell, file, MAX_PATH);
  EXPECT_EQ(Lower(file), Lower(SystemDirectory() + L"\\shell32.dll"));

  if (!HasFailure()) ExitProcess(kFreshProcessPassed);
}

TEST(ShellLibrary, IsNotLoadedBeforeTheFirstUse) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::wstring line = L"\"" + std::wstring(self) +
                            L"\" --gtest_also_run_disabled_tests"
                            L" --gtest_filter=ShellLibraryInFreshProcess.*";
  const test::ChildOutcome outcome = test::RunExact(line);
  ASSERT_TRUE(outcome.started) << outcome.error;
  EXPECT_EQ(outcome.exitCode, kFreshProcessPassed) << "the child's output shows which check failed";
}

}  // namespace
}  // namespace exestub
