// Reading and replacing whole files on the host, for the tools that check or rewrite an image.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace exestub::tool {

// Owns a POSIX file descriptor (-1 for none) and closes it once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now (when open), reporting the result (a deferred write error shows here).
  [[nodiscard]] bool Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads the regular file at `path` into `*bytes`. False with a one-line reason (naming the path and
// the system's error) in `*error` when it cannot be opened or read, or is not a regular file, or is
// 4 GiB or larger (refused before anything is read: no image or payload file can be that large).
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes,
                                 std::string* error);

// Replaces the file at `path` with `bytes`: writes them to a fresh temporary file beside it, with
// the permission bits of `modeFrom` (the old file itself when empty; `path` need not exist when
// another file gives the mode), flushes it and renames it over `path`, so that a reader sees the
// old or the new file, never a part. On failure (false, reason in `*error`) the temporary file is
// removed and `path` is untouched.
[[nodiscard]] bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                                    std::string* error, const std::string& modeFrom = "");

}  // namespace exestub::tool
