/*
 * Moves whole files between disk and a byte vector: reading copies out of a MappedFile, and
 * replacing writes an OutputFile that changes the target only at Commit.
 */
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

bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error, const std::string& modeFrom) {
  FileInfo info;
  const std::string& modeSource = modeFrom.empty() ? path : modeFrom;
  if (!ExamineFile(modeSource, true, &info, error)) return false;
  // ExamineFile can succeed for a path that does not exist, so this case writes its own message;
  // without a file there are no permission bits to copy.
  if (info.kind == FileKind::kMissing) {
    *error = "cannot read '" + modeSource + "': " + std::strerror(ENOENT);
    return false;
  }
  OutputFile replacement;
  if (!replacement.Begin(path, info.mode, error)) return false;
  if (!replacement.file().Write(bytes.data(), bytes.size(), error)) return false;
  return replacement.Commit(error);
}

}  // namespace exestub::tool
