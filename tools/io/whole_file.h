// Reading whole files, and replacing a file whole, for the tools that check or rewrite an image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace exestub::tool {

// Reads the regular file at `path` into `*bytes`. False with a one-line reason (naming the path and
// the system's error) in `*error` when it cannot be opened or read, or is not a regular file, or is
// 4 GiB or larger (refused before anything is read: no image or payload file can be that large).
// For small files (lists); images are read through MappedFile.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes,
                                 std::string* error);

// Where an output named `path` is written. A symbolic link is followed: the file it leads to is
// the one replaced, and the link stays as it is. A file with more than one name (hard links) is
// refused, since a new file renamed over one name would leave the old bytes under the others; so
// is a name that leads to anything but a regular file or nothing.
[[nodiscard]] bool ResolveOutputPath(const std::string& path, std::string* target,
                                     std::string* error);

// The new contents of the file at `path`, written into a fresh temporary file beside it and renamed
// over it by Commit, so that a reader sees the old or the new file, never a part. Until Commit, and
// after any failure, `path` is untouched and the temporary file is removed (also by SIGINT and
// SIGTERM). `path` is taken as it is: ResolveOutputPath decides links first.
class FileReplacement {
 public:
  // Opens the folder of `path` and creates the temporary file there with permission bits `mode`.
  [[nodiscard]] bool Begin(const std::string& path, uint32_t mode, std::string* error);
  [[nodiscard]] PendingFile& file() { return file_; }
  [[nodiscard]] bool Commit(std::string* error);

 private:
  Directory directory_;
  PendingFile file_;
  std::string name_;
};

// Replaces the file at `path` with `bytes` through a FileReplacement, with the permission bits of
// `modeFrom` (the old file itself when empty; `path` need not exist when another file gives the
// mode). On failure (false, reason in `*error`) the temporary file is removed and `path` is
// untouched.
[[nodiscard]] bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                                    std::string* error, const std::string& modeFrom = "");

}  // namespace exestub::tool
