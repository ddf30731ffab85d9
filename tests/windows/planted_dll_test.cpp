// No planted DLL: DLLs named like system ones lie beside a copy of the bootstrap, as in a downloads
// folder, each leaving a marker when loaded, and Wine is told to prefer native DLLs of those names
// (WINEDLLOVERRIDES name=n,b), which makes it search for them as Windows searches for DLLs that are
// not known DLLs: the program's own folder first. The control shows that a naive LoadLibraryW in
// that folder does load them; the bootstrap's runs, successful or failing, load none.
// Wine hands a child the WINEDLLOVERRIDES of its parent's Unix environment, whatever the parent set
// with SetEnvironmentVariableW: CTest gives the overrides to this test's own process.
// Wine's own USER32 imports VERSION, which Windows' USER32 (a known DLL) does not: under the
// override Wine loads a planted version.dll before any program's first instruction, and no program
// can keep it out (Wine 8 does not apply a load configuration's DependentLoadFlags either). A
// baseline program that imports what the bootstrap imports and runs nothing finds those DLLs; they
// are reported and taken out of the folder for the bootstrap's runs, and shell32.dll, which the
// bootstrap binds itself, must not be among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bootstrap_run.h"
#include "support/temp_entries.h"

namespace exestub::test {
namespace {

std::vector<std::wstring> PlantedNames() {
  std::vector<std::wstring> names;
  const std::wstring list = EXESTUB_PLANTED_NAMES;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

class PlantedDllTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = TempPath() + L"planted_test_" + std::to_wstring(GetCurrentProcessId());
    downloads_ = root_ + L"\\downloads";
    markers_ = root_ + L"\\markers";
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(downloads_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(markers_.c_str(), nullptr));
    Copy(BootstrapPath(), L"exestub.exe");
    Copy(std::wstring(EXESTUB_EDITIONS_DIR) + L"\\exestub_faults.exe", L"exestub_faults.exe");
    Copy(EXESTUB_NAIVE_LOADER, L"naive_loader.exe");
    Copy(EXESTUB_STARTUP_PROBE, L"startup_probe.exe");
    for (const std::wstring& name : PlantedNames()) {
      Copy(std::wstring(EXESTUB_PLANTED_DLLS) + L"\\" + name + L".dll", (name + L".dll").c_str());
    }
    wchar_t overrides[4096] = {};
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 4096);
    ASSERT_NE(std::wstring(overrides).find(EXESTUB_PLANTED_OVERRIDES), std::wstring::npos)
        << "start the test with WINEDLLOVERRIDES holding " << Narrow(EXESTUB_PLANTED_OVERRIDES)
        << "; it holds " << Narrow(overrides);
    environment_.Set(L"EXESTUB_PLANTED_MARKERS", markers_);
  }
  void TearDown() override { RemoveTreeWhenFree(root_); }

  void Copy(const std::wstring& from, const wchar_t* name) {
    ASSERT_TRUE(CopyFileW(from.c_str(), (downloads_ + L"\\" + name).c_str(), FALSE))
        << Narrow(from) << " " << GetLastError();
  }

  // The names of the DLLs that left a marker, and the markers removed.
  std::vector<std::wstring> TakeMarkers() {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((markers_ + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      names.push_back(name);
      DeleteFileW((markers_ + L"\\" + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  std::wstring root_;
  std::wstring downloads_;
  std::wstring markers_;
  ScopedEnvironment environment_;
};

std::string Joined(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += Narrow(name) + " ";
  return text;
}

TEST_F(PlantedDllTest, ANaiveLoadInTheFolderPicksEveryPlantedDll) {
  std::wstring line = Quoted(downloads_ + L"\\naive_loader.exe");
  for (const std::wstring& name : PlantedNames()) line += L" " + name + L".dll";
  const ChildOutcome outcome = RunExact(line);
  ASSERT_TRUE(outcome.started) << outcome.error;
  EXPECT_EQ(outcome.exitCode, PlantedNames().size());
  const std::vector<std::wstring> markers = TakeMarkers();
  for (const std::wstring& name : PlantedNames()) {
    EXPECT_NE(std::find(markers.begin(), markers.end(), name + L".dll"), markers.end())
        << Narrow(name) << " was not loaded from the folder; loaded: " << Joined(markers);
  }
}

TEST_F(PlantedDllTest, TheBootstrapLoadsNoneOfThem) {
  // What the loader pulls in before the first instruction of any program with these imports.
  const ChildOutcome probe = RunExact(Quoted(downloads_ + L"\\startup_probe.exe"));
  ASSERT_TRUE(probe.started) << probe.error;
  const std::vector<std::wstring> atStartup = TakeMarkers();
  if (!atStartup.empty()) {
    std::printf("loaded by Wine before any program code, left out: %s\n",
                Joined(atStartup).c_str());
  }
  for (const std::wstring& name : atStartup) {
    EXPECT_NE(name, L"shell32.dll");
    DeleteFileW((downloads_ + L"\\" + name).c_str());
  }
  const struct {
    const char* what;
    const wchar_t* program;
    const wchar_t* tail;
    const wchar_t* faults;
    DWORD exitCode;
  } cases[] = {
      {"default mode", L"exestub.exe", L"", L"", 0},
      {"-au mode", L"exestub.exe", L" -au --from-downloads", L"", 0},
      {"a refused tail", L"exestub.exe", L" -x", L"", 87},
      // After the extraction: the shell's launch fails, the shell removes the directory.
      {"a failed launch", L"exestub_faults.exe", L"", L"ShellExecuteW=return:2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunFolder run;
    RunOptions options;
    options.faults = c.faults;
    const ChildOutcome outcome = run.Run(Quoted(downloads_ + L"\\" + c.program) + c.tail, options);
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    if (c.exitCode == 0) {
      EXPECT_TRUE(run.WaitForReport().present);
    } else {
      EXPECT_TRUE(run.TempEntries().empty());
    }
    const std::vector<std::wstring> markers = TakeMarkers();
    EXPECT_TRUE(markers.empty()) << "loaded: " << Joined(markers);
  }
}

}  // namespace
}  // namespace exestub::test
