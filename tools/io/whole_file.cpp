#include "io/whole_file.h"

#include <cerrno>
#include <cstring>

namespace exestub::tool {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  MappedFile file;
  if (!file.Open(path, error)) return false;
  bytes->assign(file.data(), file.data() + file.size());
  return true;
}

bool ResolveOutputPath(const std::string& path, std::string* target, std::string* error) {
  FileInfo info;
  if (!ExamineFile(path, false, &info, error)) return false;
  std::string resolved = path;
  if (info.kind == FileKind::kLink) {
    if (!ResolvePath(path, &resolved, error)) return false;
    if (!ExamineFile(resolved, false, &info, error)) return false;
  }
  if (info.kind != FileKind::kRegular && info.kind != FileKind::kMissing) {
    *error = "'" + path + "' is not a regular file";
    return false;
  }
  if (info.kind == FileKind::kRegular && info.links > 1) {
    *error = "'" + path + "' has " + std::to_string(info.links) +
             " names (hard links); replacing it would leave the old bytes under the others";
    return false;
  }
  *target = resolved;
  return true;
}

bool FileReplacement::Begin(const std::string& path, uint32_t mode, std::string* error) {
  const size_t slash = LastSeparator(path);
  // The root keeps its separator: "/", and "C:\" on Windows.
  const bool root = slash == 0 || (slash == 2 && path[1] == ':');
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, root ? slash + 1 : slash);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name_.empty()) {
    *error = "'" + path + "' names no file";
    return false;
  }
  if (!directory_.Open(folder, error)) return false;
  return file_.Create(directory_, mode, error);
}

bool FileReplacement::Commit(std::string* error) {
  if (!file_.Commit(name_, error)) return false;
  return directory_.Flush(error);
}

bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error, const std::string& modeFrom) {
  FileInfo info;
  const std::string& modeSource = modeFrom.empty() ? path : modeFrom;
  if (!ExamineFile(modeSource, true, &info, error)) return false;
  if (info.kind == FileKind::kMissing) {
    *error = "cannot read '" + modeSource + "': " + std::strerror(ENOENT);
    return false;
  }
  FileReplacement replacement;
  if (!replacement.Begin(path, info.mode, error)) return false;
  if (!replacement.file().Write(bytes.data(), bytes.size(), error)) return false;
  return replacement.Commit(error);
}

}  // namespace exestub::tool
