/*
 * Decides where a command's output may go, then writes it so that the target changes only at the
 * commit. For a single file, Begin resolves the path to a target, opens the target's folder and
 * creates a temporary file there; the caller fills it, and Commit gives it the target's name. For
 * an output folder, Open notes which folders are missing before creating them, and the destructor
 * uses that list to undo the work unless Keep has emptied it. Functions report failure by
 * returning false with a reason in `error`, so each chain of checks stops at the first refusal.
 */
#include "io/output_file.h"

namespace exestub::tool {
namespace {

// Returns false in every case, so a caller can set the message and fail in one return statement.
bool Refuse(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

// "\\server\share" or "\\?\UNC\server\share" (either separator), with nothing behind it.
bool IsShareRoot(const std::string& folder) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  size_t at = 0;
  if (folder.size() > 8 && folder.compare(0, 4, "\\\\?\\") == 0 &&
      folder.compare(4, 4, "UNC\\") == 0) {
    // Counting starts behind the prefix, so its own separators don't add to the total.
    at = 8;
  } else if (folder.size() > 2 && separator(folder[0]) && separator(folder[1]) &&
             folder[2] != '?' && folder[2] != '.') {
    at = 2;
  } else {
    return false;
  }
  size_t separators = 0;
  for (size_t i = at; i < folder.size(); ++i) separators += separator(folder[i]);
  // Exactly one separator, with text on both sides: "\\server\share" passes, while "\\server" has
  // none and "\\server\share\dir" has two.
  return separators == 1 && !separator(folder[at]) && !separator(folder.back());
}

}  // namespace

bool SplitOutputPath(const std::string& path, std::string* folder, std::string* name,
                     std::string* error) {
  const size_t slash = LastSeparator(path);
  // With no separator, slash is npos and slash + 1 wraps to 0, so a bare name such as "a.exe"
  // passes this test and is handled below.
  if (path.empty() || slash + 1 == path.size())
    return Refuse(error, "'" + path + "' names no file");
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
    return true;
  }
  // A root keeps its separator: "/" and "\" (the current drive's root), "C:\" and "\\?\C:\"
  // (without it, "C:" is the drive's current folder and "\\?\C:" the volume itself), and a share
  // "\\server\share\" or "\\?\UNC\server\share\". The colon of a drive-relative "C:name"
  // (Windows) stays with its folder "C:".
  const bool root = slash == 0 || path[slash] == ':' || path[slash - 1] == ':' ||
                    IsShareRoot(path.substr(0, slash));
  *folder = path.substr(0, root ? slash + 1 : slash);
  *name = path.substr(slash + 1);
  return true;
}

bool CheckReplaceable(const std::string& path, const FileInfo& info,
                      const std::vector<InputFile>& inputs, std::string* error) {
  // Has to come first, as a missing entry has no identity or link count to compare.
  if (info.kind == FileKind::kMissing) return true;
  if (info.kind == FileKind::kLink) {
    return Refuse(error, "cannot write '" + path + "': a symbolic link of that name is in the way");
  }
  if (info.kind == FileKind::kDirectory) {
    return Refuse(error, "cannot write '" + path + "': a folder of that name is in the way");
  }
  if (info.kind != FileKind::kRegular) return Refuse(error, "'" + path + "' is not a regular file");
  for (const InputFile& input : inputs) {
    // Compares identities and not spellings, so "a.exe" and "./a.exe" count as the same file.
    if (input.identity == info.identity) {
      return Refuse(error, "'" + path + "' is the input '" + input.path +
                               "'; the output must be another file");
    }
  }
  if (info.links > 1) {
    return Refuse(error, "'" + path + "' has " + std::to_string(info.links) +
                             " names (hard links); replacing it would leave the old bytes under "
                             "the others");
  }
  return true;
}

bool ResolveOutputPath(const std::string& path, std::string* target, std::string* error,
                       const std::vector<InputFile>& inputs) {
  std::string folder;
  std::string name;
  // Rejects a path that names no file before the disk is touched; the parts are overwritten by the
  // second split below.
  if (!SplitOutputPath(path, &folder, &name, error)) return false;
  FileInfo info;
  if (!ExamineFile(path, false, &info, error)) return false;
  std::string resolved = path;
  if (info.kind == FileKind::kLink) {
    if (!ResolvePath(path, &resolved, error)) return false;
    // `info` described the link itself; from here on it describes the file the link leads to,
    // which is what the checks must judge.
    if (!ExamineFile(resolved, false, &info, error)) return false;
  }
  if (!CheckReplaceable(path, info, inputs, error)) return false;
  // Splits the resolved path, since a link "a/x" to "b/y" needs the folder "b" to exist and hold
  // the temporary file.
  if (!SplitOutputPath(resolved, &folder, &name, error)) return false;
  FileInfo folderInfo;
  // Links are followed here, so a link to a folder is accepted as the folder.
  if (!ExamineFile(folder, true, &folderInfo, error)) return false;
  if (folderInfo.kind == FileKind::kMissing) {
    return Refuse(error, "cannot write '" + path + "': the folder '" + folder +
                             "' does not exist (create it first)");
  }
  if (folderInfo.kind != FileKind::kDirectory) {
    return Refuse(error, "cannot write '" + path + "': '" + folder + "' is not a folder");
  }
  *target = resolved;
  return true;
}

bool OutputFile::Begin(const std::string& path, uint32_t mode, std::string* error,
                       const std::vector<InputFile>& inputs) {
  std::string folder;
  if (!ResolveOutputPath(path, &target_, error, inputs) ||
      !SplitOutputPath(target_, &folder, &name_, error) || !directory_.Open(folder, error)) {
    return false;
  }
  // What earlier runs killed in this folder left, before this run adds its own.
  directory_.RemoveStaleTemporaryFiles();
  return file_.Create(directory_, mode, error);
}

bool OutputFile::Commit(std::string* error) {
  // The folder is flushed after the rename, because the new name is an entry in the folder and not
  // part of the file's bytes.
  return file_.Commit(name_, error) && directory_.Flush(error);
}

bool OutputFolder::Open(const std::string& path, std::string* error) {
  // The missing folders on the way, from `path` up to the first that exists.
  std::vector<std::string> missing;
  std::string folder = path;
  // "out/" is the folder "out"; a root keeps its separator.
  while (folder.size() > 1 && LastSeparator(folder) == folder.size() - 1 &&
         folder[folder.size() - 2] != ':') {
    folder.pop_back();
  }
  while (!folder.empty()) {
    FileInfo info;
    if (!ExamineFile(folder, true, &info, error)) return false;
    if (info.kind != FileKind::kMissing) break;
    missing.push_back(folder);
    std::string parent;
    std::string name;
    std::string ignored;
    // Ends the walk at a root, which can't be split, and at ".", whose parent is again ".".
    if (!SplitOutputPath(folder, &parent, &name, &ignored) || parent == folder) break;
    folder = parent;
  }
  // For "a/b/c" where only "a" exists, the walk collects "a/b/c", "a/b"; reversed, this becomes
  // "a/b", "a/b/c".
  created_.assign(missing.rbegin(), missing.rend());
  return MakeDirectories(path, error) && directory_.Open(path, error);
}

OutputFolder::~OutputFolder() {
  // Closed before the removals, since Windows can keep a folder in place while a handle to it is
  // open.
  directory_.Close();
  for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) {
    std::string parent;
    std::string name;
    std::string ignored;
    Directory above;
    if (!SplitOutputPath(*folder, &parent, &name, &ignored) || !above.Open(parent, &ignored) ||
        !above.RemoveEmptyDirectory(name)) {
      return;  // not empty (or not ours to remove): what is above it stays too
    }
  }
}

}  // namespace exestub::tool
