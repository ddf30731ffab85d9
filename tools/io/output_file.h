// The one way the tools write a file that a command line names (build -o, finish, tag, pack's
// folder, extract's folder), and the rules every writing command shares:
//   - The path is split at its last separator ('/', and '\' on Windows too); the folder part is
//     used as the system takes it, so every form the platform knows works ("C:\a\b.exe",
//     "\a\b.exe", "\\?\C:\a\b.exe", "\\server\share\b.exe", relative ones).
//   - The folder of an output file must exist (a missing one is refused, naming it); a folder an
//     output is written into (pack -o DIR, extract -o DIR) is created with its parents.
//   - A symbolic link that the path names is followed: the file it leads to is replaced, in that
//     file's folder, and the link stays. A name the tool chooses itself inside a folder (a payload
//     file of extract) is never followed: a link there is refused.
//   - A file with more than one name (hard links) is refused, since a new file renamed over one
//     name would leave the old bytes under the others; so is anything but a regular file.
//   - An output that is one of the command's inputs (the same file, by identity, under whatever
//     name) is refused, except where the command says it rewrites its input in place.
//   - The bytes go to a fresh temporary file beside the target (same folder, so that the rename is
//     one step), which is flushed and renamed over the target only once complete; on any failure,
//     and on Ctrl+C, it is removed and the target is as it was.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace exestub::tool {

// A file a command reads, by the name it was given and the file that name leads to.
struct InputFile {
  std::string path;
  FileIdentity identity;
};

// `path` split into the folder it is in and its last component. The folder keeps its separator
// when it is a root ("/", "C:\", "\\?\C:\"), and is "." when `path` has no separator. False when
// `path` ends in a separator or is empty (it names no file).
[[nodiscard]] bool SplitOutputPath(const std::string& path, std::string* folder, std::string* name,
                                   std::string* error);

// Whether an entry described by `info` (found at `path`) may be replaced by a new file: missing, or
// a regular file with one name that is none of `inputs`. False with a one-line reason otherwise. A
// link is refused: the caller follows it first where the rules say so.
[[nodiscard]] bool CheckReplaceable(const std::string& path, const FileInfo& info,
                                    const std::vector<InputFile>& inputs, std::string* error);

// Where an output named `path` is written, by the rules above: a link followed, the result
// checked by CheckReplaceable against `inputs`, and its folder required to exist.
[[nodiscard]] bool ResolveOutputPath(const std::string& path, std::string* target,
                                     std::string* error, const std::vector<InputFile>& inputs = {});

// An output file in the making. Begin resolves `path` (ResolveOutputPath) and creates the
// temporary file beside the target; the caller writes through file() and then calls Commit, which
// renames it over the target and makes that durable. Destroyed uncommitted, or after any failure,
// it leaves the target as it was and no temporary file.
class OutputFile {
 public:
  [[nodiscard]] bool Begin(const std::string& path, uint32_t mode, std::string* error,
                           const std::vector<InputFile>& inputs = {});
  [[nodiscard]] PendingFile& file() { return file_; }
  [[nodiscard]] bool Commit(std::string* error);
  // The file that Commit replaces (the target of a link the path named).
  [[nodiscard]] const std::string& target() const { return target_; }

 private:
  Directory directory_;
  PendingFile file_;
  std::string target_;
  std::string name_;
};

// The folder an output is written into (pack -o DIR, extract -o DIR): opened, and created with its
// parents when missing (a link to a folder is followed). Until Keep, destroying it removes again
// the folders it created, deepest first and only while empty, so that a command that fails leaves
// the tree as it found it.
class OutputFolder {
 public:
  OutputFolder() = default;
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  [[nodiscard]] bool Open(const std::string& path, std::string* error);
  [[nodiscard]] Directory& directory() { return directory_; }
  // The command succeeded: the folders stay.
  void Keep() { created_.clear(); }

 private:
  Directory directory_;
  std::vector<std::string> created_;  // outermost first
};

}  // namespace exestub::tool
