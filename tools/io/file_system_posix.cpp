// The file-access layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "io/file_system.h"

namespace exestub::tool {
namespace {

bool Fail(std::string* error, const std::string& what, const std::string& path, int code) {
  *error = what + " '" + path + "': " + std::strerror(code);
  return false;
}

// Seconds from 1601-01-01 to 1970-01-01, and FILETIME units per second.
constexpr int64_t kEpochDifference = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

FileInfo InfoFromStat(const struct stat& s) {
  FileInfo info;
  info.kind = S_ISREG(s.st_mode)   ? FileKind::kRegular
              : S_ISDIR(s.st_mode) ? FileKind::kDirectory
              : S_ISLNK(s.st_mode) ? FileKind::kLink
                                   : FileKind::kOther;
  info.size = static_cast<uint64_t>(s.st_size);
  const int64_t ticks =
      (static_cast<int64_t>(s.st_mtim.tv_sec) + kEpochDifference) * kTicksPerSecond +
      s.st_mtim.tv_nsec / 100;
  info.modificationTime = ticks > 0 ? static_cast<uint64_t>(ticks) : 0;
  info.mode = s.st_mode & 07777;
  info.links = s.st_nlink;
  info.identity = {static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino)};
  return info;
}

// Eight random lower-case letters and digits for a fresh name.
std::string RandomLetters() {
  static std::random_device device;
  static std::mt19937_64 generator((static_cast<uint64_t>(device()) << 32) ^ device() ^
                                   static_cast<uint64_t>(getpid()));
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text(8, 'x');
  for (char& c : text) c = kLetters[generator() % (sizeof kLetters - 1)];
  return text;
}

// The temporary files to remove when a signal ends the process. Changed only with the signals
// blocked, so the handler never sees it half-changed; the handler only reads it and calls
// unlink, which is async-signal-safe.
std::vector<std::string>* g_pendingPaths = nullptr;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemovePendingFiles() {
  if (g_pendingPaths != nullptr) {
    for (const std::string& path : *g_pendingPaths) unlink(path.c_str());
  }
}

void RemovePendingAndDie(int signalNumber) {
  RemovePendingFiles();
  // The default action then ends the process as the signal would have: it is blocked while this
  // handler runs and is delivered as soon as it returns.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Call with the signals blocked.
void RegisterPending(const std::string& path) {
  if (g_pendingPaths == nullptr) {
    g_pendingPaths = new std::vector<std::string>;
    for (int s : kCleanupSignals) {
      struct sigaction action {};
      sigaction(s, nullptr, &action);
      // A signal the caller ignores (nohup) stays ignored.
      if (action.sa_handler == SIG_IGN) continue;
      action.sa_handler = RemovePendingAndDie;
      sigemptyset(&action.sa_mask);
      for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
      action.sa_flags = 0;
      sigaction(s, &action, nullptr);
    }
  }
  g_pendingPaths->push_back(path);
}

// Call with the signals blocked.
void UnregisterPending(const std::string& path) {
  if (g_pendingPaths == nullptr) return;
  for (size_t i = 0; i < g_pendingPaths->size(); ++i) {
    if ((*g_pendingPaths)[i] == path) {
      g_pendingPaths->erase(g_pendingPaths->begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// The views MappedFile holds, for the SIGBUS handler: when another program cuts a mapped file
// short, every read of a page past its new end raises SIGBUS, which would end the tool without a
// word and leave its temporary files. Changed only outside the handler (the tools have one
// thread); the handler only reads it. A view beyond the table's room is not reported by name.
struct ReadView {
  const uint8_t* begin = nullptr;
  size_t size = 0;
  char* path = nullptr;  // malloc'd, so that the handler reads plain bytes
};
constexpr size_t kMaxReadViews = 16;
ReadView g_readViews[kMaxReadViews];

void WriteText(const char* text) {
  for (size_t left = std::strlen(text); left > 0;) {
    const ssize_t put = write(STDERR_FILENO, text, left);
    if (put <= 0) return;
    text += put;
    left -= static_cast<size_t>(put);
  }
}

void ReportCutShortAndExit(int, siginfo_t* info, void*) {
  const auto* address = static_cast<const uint8_t*>(info->si_addr);
  for (const ReadView& view : g_readViews) {
    if (view.path != nullptr && address >= view.begin &&
        static_cast<size_t>(address - view.begin) < view.size) {
      WriteText("exestub-tool: '");
      WriteText(view.path);
      WriteText("' was cut short by another program while it was being read\n");
      RemovePendingFiles();
      _exit(1);
    }
  }
  // Not a file cut short: the access runs again under the default action and ends the process.
  signal(SIGBUS, SIG_DFL);
}

void RegisterReadView(const uint8_t* begin, size_t size, const std::string& path) {
  static bool installed = false;
  if (!installed) {
    struct sigaction action {};
    action.sa_sigaction = ReportCutShortAndExit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    installed = sigaction(SIGBUS, &action, nullptr) == 0;
  }
  for (ReadView& view : g_readViews) {
    if (view.path != nullptr) continue;
    view.path = strdup(path.c_str());
    if (view.path == nullptr) return;
    view.begin = begin;
    view.size = size;
    return;
  }
}

void UnregisterReadView(const uint8_t* begin) {
  for (ReadView& view : g_readViews) {
    if (view.path == nullptr || view.begin != begin) continue;
    std::free(view.path);
    view = ReadView{};
    return;
  }
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool ExamineFile(const std::string& path, bool followLink, FileInfo* info, std::string* error) {
  struct stat s;
  if ((followLink ? stat(path.c_str(), &s) : lstat(path.c_str(), &s)) != 0) {
    if (errno == ENOENT) {
      *info = FileInfo{};
      return true;
    }
    return Fail(error, "cannot examine", path, errno);
  }
  *info = InfoFromStat(s);
  return true;
}

bool ResolvePath(const std::string& path, std::string* resolved, std::string* error) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return Fail(error, "cannot resolve", path, errno);
  *resolved = real;
  std::free(real);
  return true;
}

bool AbsolutePath(const std::string& path, std::string* absolute, std::string* error) {
  if (!path.empty() && path[0] == '/') {
    *absolute = path;
    return true;
  }
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return Fail(error, "cannot make an absolute path of", path, errno);
  *absolute = JoinPath(here, path);
  std::free(here);
  return true;
}

bool MakeDirectories(const std::string& path, std::string* error) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) continue;
    return Fail(error, "cannot create", part, errno);
  }
  struct stat s;
  if (stat(path.c_str(), &s) != 0) return Fail(error, "cannot create", path, errno);
  if (!S_ISDIR(s.st_mode)) return Fail(error, "cannot create", path, ENOTDIR);
  return true;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

size_t LastSeparator(const std::string& path) { return path.find_last_of('/'); }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool MappedFile::Open(const std::string& path, std::string* error, bool followLink) {
  Close();
  // O_NONBLOCK: a FIFO given as a file is opened at once and refused below as no regular file,
  // rather than waited on until something writes to it. Regular files ignore the flag.
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return Fail(error, "cannot open", path, errno);
  handle_ = fd;
  struct stat s;
  if (fstat(fd, &s) != 0) {
    const int code = errno;
    Close();
    return Fail(error, "cannot read", path, code);
  }
  info_ = InfoFromStat(s);
  if (info_.kind != FileKind::kRegular) {
    Close();
    return Fail(error, "not a regular file", path, EINVAL);
  }
  // Refused before reading: no image or payload file can reach 4 GiB (32-bit offsets and sizes).
  if (info_.size > kMaxReadableFileSize) {
    Close();
    return Fail(error, "cannot read", path, EFBIG);
  }
  if (info_.size == 0) return true;
  void* view = mmap(nullptr, info_.size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) {
    const int code = errno;
    Close();
    return Fail(error, "cannot map", path, code);
  }
  // Read front to back, once: let the kernel read ahead and drop pages behind.
  madvise(view, info_.size, MADV_SEQUENTIAL);
  data_ = static_cast<const uint8_t*>(view);
  size_ = info_.size;
  RegisterReadView(data_, size_, path);
  return true;
}

void MappedFile::Close() {
  if (data_ != nullptr) {
    UnregisterReadView(data_);
    munmap(const_cast<uint8_t*>(data_), size_);
  }
  data_ = nullptr;
  size_ = 0;
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

bool Directory::Open(const std::string& path, std::string* error) {
  Close();
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot open directory", path, errno);
  handle_ = fd;
  path_ = path;
  return true;
}

void Directory::Close() {
  if (lock_ >= 0) close(static_cast<int>(lock_));
  lock_ = -1;
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

bool Directory::Examine(const std::string& name, FileInfo* info, std::string* error) const {
  struct stat s;
  if (fstatat(static_cast<int>(handle_), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      *info = FileInfo{};
      return true;
    }
    return Fail(error, "cannot examine", JoinPath(path_, name), errno);
  }
  *info = InfoFromStat(s);
  return true;
}

bool Directory::Rename(const std::string& from, const std::string& to, std::string* error) const {
  const int fd = static_cast<int>(handle_);
  if (renameat(fd, from.c_str(), fd, to.c_str()) != 0) {
    return Fail(error, "cannot rename into", JoinPath(path_, to), errno);
  }
  return true;
}

bool Directory::RemoveFile(const std::string& name) const {
  return unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0;
}

bool Directory::RemoveEmptyDirectory(const std::string& name) const {
  return unlinkat(static_cast<int>(handle_), name.c_str(), AT_REMOVEDIR) == 0;
}

bool Directory::MakeFreshDirectory(const std::string& prefix, std::string* name,
                                   std::string* error) const {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + RandomLetters();
    if (mkdirat(static_cast<int>(handle_), candidate.c_str(), 0777) == 0) {
      *name = candidate;
      return true;
    }
    if (errno != EEXIST) return Fail(error, "cannot create", JoinPath(path_, candidate), errno);
  }
  return Fail(error, "cannot create a fresh folder in", path_, EEXIST);
}

bool Directory::List(std::vector<std::string>* names, std::string* error) const {
  names->clear();
  const int fd = openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot list", path_, errno);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    close(fd);
    return Fail(error, "cannot list", path_, code);
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int code = errno;
  closedir(dir);
  if (code != 0) return Fail(error, "cannot list", path_, code);
  return true;
}

void Directory::RemoveStaleTemporaryFiles() const {
  std::vector<std::string> names;
  std::string ignored;
  if (!List(&names, &ignored)) return;
  const int dir = static_cast<int>(handle_);
  const time_t staleBefore = time(nullptr) - kStalePendingSeconds;
  for (const std::string& name : names) {
    if (!IsPendingFileName(name)) continue;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    struct stat named;
    // Removed only while this lock shows that nobody holds it, and only if the name still leads
    // to the file locked.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
        opened.st_mtime < staleBefore && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      unlinkat(dir, name.c_str(), 0);
    }
    close(fd);
  }
}

bool Directory::Flush(std::string* error) const {
  if (fsync(static_cast<int>(handle_)) != 0 && errno != EINVAL) {
    return Fail(error, "cannot flush", path_, errno);
  }
  return true;
}

bool Directory::Lock(const std::string& name, std::string* error) {
  const int fd = openat(static_cast<int>(handle_), name.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(error, "cannot open the lock file", JoinPath(path_, name), errno);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    close(fd);
    return Fail(error, "cannot lock", JoinPath(path_, name), code);
  }
  if (lock_ >= 0) close(static_cast<int>(lock_));
  lock_ = fd;
  return true;
}

bool PendingFile::Create(const Directory& directory, uint32_t mode, std::string* error) {
  Discard();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = ".exestub-" + RandomLetters() + ".tmp";
    const std::string path = JoinPath(directory.path(), candidate);
    int fd = -1;
    {
      // Created and registered in one step as far as the signals are concerned.
      SignalsBlocked blocked;
      fd = openat(static_cast<int>(directory.handle_), candidate.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        RegisterPending(path);
        // Held until the file is closed, by the system even when this process is killed: how
        // RemoveStaleTemporaryFiles tells a live run's file from a dead one's. A fresh file has
        // no other holder.
        (void)flock(fd, LOCK_EX | LOCK_NB);
      }
    }
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Fail(error, "cannot create a temporary file in", directory.path(), errno);
    directory_ = &directory;
    name_ = candidate;
    registeredPath_ = path;
    handle_ = fd;
    written_ = 0;
    // The mode is set on the open file: the process's umask does not narrow it.
    if (fchmod(fd, mode & 07777) != 0) {
      const int code = errno;
      Discard();
      return Fail(error, "cannot set the mode of", path, code);
    }
    return true;
  }
  return Fail(error, "cannot create a temporary file in", directory.path(), EEXIST);
}

bool PendingFile::Write(const void* data, size_t size, std::string* error) {
  if (!WriteAll(static_cast<int>(handle_), static_cast<const uint8_t*>(data), size)) {
    const int code = errno;
    const std::string path = registeredPath_;
    Discard();
    return Fail(error, "cannot write", path, code);
  }
  written_ += size;
  return true;
}

bool PendingFile::Map(uint8_t** view, size_t* size, std::string* error) {
  Unmap();
  *view = nullptr;
  *size = 0;
  if (written_ == 0) return true;
  void* mapped =
      mmap(nullptr, written_, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(handle_), 0);
  if (mapped == MAP_FAILED) {
    const int code = errno;
    const std::string path = registeredPath_;
    Discard();
    return Fail(error, "cannot map", path, code);
  }
  view_ = static_cast<uint8_t*>(mapped);
  viewSize_ = written_;
  *view = view_;
  *size = viewSize_;
  return true;
}

bool PendingFile::AppendFile(const std::string& path, uint64_t size, const FileIdentity& identity,
                             std::string* error) {
  const int out = static_cast<int>(handle_);
  // `where` is copied first: Discard clears registeredPath_, which it may name.
  auto fail = [&](const char* what, std::string where, int code) {
    Discard();
    return Fail(error, what, where, code);
  };
  // A copy that fails for want of room fails on the output, not on the file copied.
  const auto outputsFault = [](int code) {
    return code == ENOSPC || code == EDQUOT || code == EFBIG;
  };
  const auto changed = [&] {
    Discard();
    *error = path + ": changed while it was being copied";
    return false;
  };
  // Never through a link, and never waiting on a FIFO, put in the file's place since it was seen.
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0 && errno == ELOOP) return changed();
  if (in < 0) return fail("cannot open", path, errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{in};
  struct stat info;
  if (fstat(in, &info) != 0) return fail("cannot read", path, errno);
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != size ||
      InfoFromStat(info).identity != identity) {
    return changed();
  }
  uint64_t done = 0;
  bool kernelCopy = true;
  std::vector<uint8_t> piece;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, 1u << 30));
    ssize_t got = -1;
    if (kernelCopy) {
      got = copy_file_range(in, nullptr, out, nullptr, want, 0);
      // Not between these files (another file system, an old kernel): read and write instead.
      if (got < 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernelCopy = false;
        continue;
      }
    } else {
      piece.resize(std::min<size_t>(want, 1u << 20));
      got = read(in, piece.data(), piece.size());
      if (got > 0 && !WriteAll(out, piece.data(), static_cast<size_t>(got))) {
        return fail("cannot write", registeredPath_, errno);
      }
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && outputsFault(errno)) return fail("cannot write", registeredPath_, errno);
    if (got < 0) return fail("cannot read", path, errno);
    if (got == 0) return changed();
    done += static_cast<uint64_t>(got);
    written_ += static_cast<uint64_t>(got);
  }
  return true;
}

void PendingFile::Unmap() {
  if (view_ != nullptr) munmap(view_, viewSize_);
  view_ = nullptr;
  viewSize_ = 0;
}

bool PendingFile::Close(std::string* error) {
  if (handle_ < 0) return true;
  const std::string path = registeredPath_;
  auto fail = [&](const char* what, int code) {
    Discard();
    return Fail(error, what, path, code);
  };
  if (view_ != nullptr && msync(view_, viewSize_, MS_SYNC) != 0) return fail("cannot write", errno);
  Unmap();
  if (fsync(static_cast<int>(handle_)) != 0) return fail("cannot flush", errno);
  // close reports a deferred write error.
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (close(fd) != 0) return fail("cannot write", errno);
  return true;
}

bool PendingFile::Commit(const std::string& name, std::string* error) {
  if (name_.empty()) {
    *error = "nothing to rename into '" + name + "'";
    return false;
  }
  if (!Close(error)) return false;
  {
    SignalsBlocked blocked;
    if (!directory_->Rename(name_, name, error)) {
      directory_->RemoveFile(name_);
      UnregisterPending(registeredPath_);
      name_.clear();
      registeredPath_.clear();
      return false;
    }
    UnregisterPending(registeredPath_);
  }
  name_.clear();
  registeredPath_.clear();
  return true;
}

void PendingFile::Discard() {
  Unmap();
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (!name_.empty()) {
    SignalsBlocked blocked;
    directory_->RemoveFile(name_);
    UnregisterPending(registeredPath_);
  }
  name_.clear();
  registeredPath_.clear();
}

}  // namespace exestub::tool
