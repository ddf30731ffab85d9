// Running a bootstrap under test in a folder of its own, and reading what the sample updater
// reported. Each run gets its own temp folder (TMP and TEMP of the child), so that runs of
// parallel tests never see each other's scratch directories.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_entries.h"

namespace exestub::test {

// What the sample updater wrote when EXESTUB_UPDATER_REPORT named a file.
struct UpdaterReport {
  bool present = false;
  std::wstring commandLine;
  std::wstring currentDirectory;
  std::vector<std::pair<std::wstring, uint64_t>> files;  // name and size, in the report's order
};

// One file of the French edition's sample payload.
struct PayloadFile {
  std::wstring name;
  std::string bytes;
};

// Sets environment variables for the children started while it lives; restores them afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();
  void Set(const wchar_t* name, const std::wstring& value);

 private:
  struct Saved {
    std::wstring name;
    bool present;
    std::wstring value;
  };
  std::vector<Saved> saved_;
};

struct RunOptions {
  std::wstring faults;       // EXESTUB_FAULTS for the fault seam's edition; empty: unset
  DWORD updaterSleepMs = 0;  // EXESTUB_UPDATER_SLEEP_MS; 0: unset
  const wchar_t* application = nullptr;
};

// A folder of the test's own under the user's temp folder, holding the bootstrap's temp folder, the
// current directory its runs start in (holding one file, kept.txt, that a run must never delete)
// and the updater's report; removed with everything in it (long paths included) when destroyed,
// once an updater started from it has let go of its files.
class RunFolder {
 public:
  // `tempPathLength` 0 gives a short temp folder; otherwise the temp path, trailing backslash
  // included, is exactly that long. The temp folder is created when it is short enough for
  // CreateDirectoryW (at most 247 characters without the backslash).
  explicit RunFolder(size_t tempPathLength = 0);
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();

  // The temp path the bootstrap reads, with its trailing backslash.
  const std::wstring& temp() const { return temp_; }
  const std::wstring& reportPath() const { return report_; }
  // The current directory of every run started by Run, and the file in it ("kept").
  const std::wstring& currentDirectory() const { return cwd_; }
  std::wstring keptFile() const { return cwd_ + L"\\kept.txt"; }
  // The folder itself, for a test's own files beside the runs' (no trailing backslash).
  const std::wstring& root() const { return root_; }

  // Runs `commandLine` verbatim with this folder's TMP, TEMP, report file and current directory,
  // and gives the exit code.
  ChildOutcome Run(const std::wstring& commandLine, const RunOptions& options = {}) const;

  // Names of the entries of the temp folder.
  std::vector<std::wstring> TempEntries() const;
  // The full path of the one entry of the temp folder, or empty when there is not exactly one.
  std::wstring OnlyTempEntry() const;
  // Waits up to `timeoutMs` for the report and reads it.
  UpdaterReport WaitForReport(DWORD timeoutMs = 30000) const;
  // Reads the report as it is now.
  UpdaterReport ReadReport() const;

 private:
  std::wstring root_;  // no trailing backslash
  std::wstring temp_;
  std::wstring report_;
  std::wstring cwd_;
};

// The bootstrap as started on an empty tail: its quoted path.
std::wstring Quoted(const std::wstring& path);

// The files of the French edition's payload, in record order: the paths of the build's payload
// list, as exestub-tool reads it.
std::vector<PayloadFile> SamplePayload();

// The whole content of a file; "<missing>" when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);

// The CheckSum field stored in the optional header of the image file at `path`.
uint32_t StoredChecksum(const std::wstring& path);

// Names and sizes of the files in `directory`; subdirectories are listed with size ~0.
std::vector<std::pair<std::wstring, uint64_t>> DirectoryFiles(const std::wstring& directory);

bool Exists(const std::wstring& path);

// Writes `bytes` into a new file at `path` (extended-length paths are taken); false when it cannot.
bool WriteNewFile(const std::wstring& path, const std::string& bytes);

// True when `path` is a link to a directory: a directory and a reparse point.
bool IsDirectoryLink(const std::wstring& path);

// A program and its command line, for RunExact.
struct HostCommand {
  std::wstring application;  // empty: none
  std::wstring line;
};

// Under Wine, the host command that makes `folder`\`name` a Unix symbolic link to the directory
// `target`; none elsewhere. `folder` (no trailing backslash) must exist when the command is
// made; `name` starts with a backslash and may hold more (folders that will exist by the time the
// command runs). Wine shows such a link as a
// directory and a reparse point; its own CreateSymbolicLinkW makes nothing, and its MoveFileExW of
// a link moves the link's target instead.
HostCommand HostLinkCommand(const std::wstring& folder, const std::wstring& name,
                            const std::wstring& target);

// Under Wine, one host command that makes each `folder`\`name` a Unix symbolic link to its
// `target` (a file or a directory), as HostLinkCommand does for one; none elsewhere.
HostCommand HostLinksCommand(const std::wstring& folder,
                             const std::vector<std::pair<std::wstring, std::wstring>>& links);

// Removes the entry `path` itself, a link to a file or a directory among them, from the host side
// under Wine (where DeleteFileW of a link to a file deletes its target), never anything it leads
// to; false when it is still there. Elsewhere only a directory link is removed.
bool RemoveHostEntry(const std::wstring& path);

// Makes `link` a symbolic link to the directory `target`: through CreateSymbolicLinkW where that
// makes one, else through HostLinkCommand. False when no link was made.
bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target);

// Removes the link `link` itself, never anything in its target; false when it is still there.
bool RemoveDirectoryLink(const std::wstring& link);

std::string Narrow(const std::wstring& text);

}  // namespace exestub::test
