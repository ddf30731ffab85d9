#include "io/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace exestub::tool {
namespace {

bool Fail(std::string* error, const std::string& what, const std::string& path, int code) {
  *error = what + " '" + path + "': " + std::strerror(code);
  return false;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Fail(error, "cannot open", path, errno);
  struct stat info;
  if (fstat(file.get(), &info) != 0) return Fail(error, "cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) return Fail(error, "not a regular file", path, EINVAL);
  // Refused before reading: no image or payload file can reach 4 GiB (32-bit offsets and sizes).
  if (static_cast<uint64_t>(info.st_size) > 0xFFFFFFFFu) {
    return Fail(error, "cannot read", path, EFBIG);
  }
  bytes->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got = read(file.get(), bytes->data() + done, bytes->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(error, "cannot read", path, errno);
    if (got == 0) break;  // the file shrank while being read
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  return true;
}

bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error, const std::string& modeFrom) {
  const std::string& modeSource = modeFrom.empty() ? path : modeFrom;
  struct stat info;
  if (stat(modeSource.c_str(), &info) != 0) return Fail(error, "cannot read", modeSource, errno);
  std::string temporary = path + ".XXXXXX";
  FileDescriptor file(mkstemp(temporary.data()));
  if (file.get() < 0) return Fail(error, "cannot create a temporary file beside", path, errno);
  auto discard = [&](const char* what, int code) {
    unlink(temporary.c_str());
    return Fail(error, what, temporary, code);
  };
  if (fchmod(file.get(), info.st_mode & 07777) != 0)
    return discard("cannot set the mode of", errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(file.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return discard("cannot write", errno);
    done += static_cast<size_t>(put);
  }
  if (fsync(file.get()) != 0) return discard("cannot flush", errno);
  if (!file.Close()) return discard("cannot write", errno);
  if (rename(temporary.c_str(), path.c_str()) != 0) return discard("cannot rename", errno);
  return true;
}

}  // namespace exestub::tool
