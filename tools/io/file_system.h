// How the host tools touch files: read-only views of whole files, directories opened once and
// worked in by entry name, and output files written under a fresh temporary name and renamed into
// place. This header is the same on every platform; file_system_posix.cpp and file_system_win.cpp
// implement it, and nothing else in the tools calls the platform's file functions.
//
// Paths are UTF-8 strings. Every failure gives false and one line in `*error` that names the path
// and the system's reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exestub::tool {

// Which file a name leads to: device (volume) and inode (file index). Two names with the same
// identity are one file, whatever their spelling.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

enum class FileKind { kMissing, kRegular, kDirectory, kLink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  uint64_t size = 0;
  uint64_t modificationTime = 0;  // FILETIME units: 100 ns since 1601-01-01 UTC
  uint32_t mode = 0644;           // permission bits (on Windows: 0444 for a read-only file)
  uint64_t links = 0;             // names (hard links) the file has
  FileIdentity identity;
};

// The largest file the tools read: their formats hold 32-bit offsets and sizes.
constexpr uint64_t kMaxReadableFileSize = 0xFFFFFFFFu;

// What `path` names: with `followLink`, the file a symbolic link leads to, else the link itself. A
// name that does not exist gives true and kind kMissing.
[[nodiscard]] bool ExamineFile(const std::string& path, bool followLink, FileInfo* info,
                               std::string* error);

// The path of the file `path` names with every symbolic link on the way resolved, absolute.
// False when it cannot be resolved (a dangling link, a missing folder).
[[nodiscard]] bool ResolvePath(const std::string& path, std::string* resolved, std::string* error);

// `path` made absolute against the current directory, without resolving links.
[[nodiscard]] bool AbsolutePath(const std::string& path, std::string* absolute, std::string* error);

// Creates the folder `path` and any missing parents; an existing folder is no error.
[[nodiscard]] bool MakeDirectories(const std::string& path, std::string* error);

// "DIR/NAME" ("DIR\NAME" on Windows, and "C:NAME" in a drive's current folder "C:"), or NAME when
// `directory` is empty.
[[nodiscard]] std::string JoinPath(const std::string& directory, const std::string& name);

// Whether `name` is one PendingFile gives its temporary files: ".exestub-", eight lower-case
// letters or digits, ".tmp".
[[nodiscard]] bool IsPendingFileName(const std::string& name);

// How long a pending file no run holds must have stood unchanged before it counts as left behind.
constexpr int64_t kStalePendingSeconds = 60;

// Where the last path separator of `path` is ('/', and '\' on Windows too, where the colon of a
// drive-relative "C:name" ends its folder "C:" as well), or npos.
[[nodiscard]] size_t LastSeparator(const std::string& path);

// Whether `path` is absolute ("/..." on POSIX; "C:\...", "\\server\..." on Windows).
[[nodiscard]] bool IsAbsolutePath(const std::string& path);

// The program's arguments, its name first, as UTF-8 (on Windows read from the wide command line,
// whatever the code page), and stdout and stderr set to pass bytes as they are.
[[nodiscard]] std::vector<std::string> CommandLineArguments(int argc, char** argv);

// A read-only view of the whole of a regular file. The view stays valid, and shows the bytes the
// file had when it was opened as long as nobody writes into that file, until Close or destruction;
// a rename over its name does not change it. Memory for it is the file's own pages, not the
// process's private memory. A file that another program cuts short while it is mapped ends the
// process with exit code 1 and one line on stderr naming it, at the first read past its new end
// (POSIX; Windows refuses to shorten a mapped file), after removing the pending temporary files.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { Close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens `path`, following a symbolic link unless `followLink` is false, and maps it. Refuses
  // anything but a regular file (a link too, when not followed), and a file larger than
  // kMaxReadableFileSize before reading any of it. An empty file gives a null view of size 0.
  [[nodiscard]] bool Open(const std::string& path, std::string* error, bool followLink = true);
  void Close();

  [[nodiscard]] const uint8_t* data() const { return data_; }
  [[nodiscard]] size_t size() const { return size_; }
  // The opened file's own information (identity, mode, time), taken from the open handle.
  [[nodiscard]] const FileInfo& info() const { return info_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  FileInfo info_;
  intptr_t handle_ = -1;                   // POSIX: the descriptor; Windows: the file handle
  [[maybe_unused]] intptr_t mapping_ = 0;  // Windows: the mapping handle (unused on POSIX)
};

// A folder, opened once: the names below are its entries, looked at and changed without following
// a symbolic link in the entry itself.
class Directory {
 public:
  Directory() = default;
  ~Directory() { Close(); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Opens the existing folder `path` (a link to a folder is followed: it is the folder given).
  [[nodiscard]] bool Open(const std::string& path, std::string* error);
  void Close();
  [[nodiscard]] const std::string& path() const { return path_; }

  // What the entry `name` is, the entry itself (a link is not followed); kMissing when absent.
  [[nodiscard]] bool Examine(const std::string& name, FileInfo* info, std::string* error) const;
  // Renames the entry `from` to `to`, replacing what `to` names (a file or a link, never what a
  // link points to). One step: a reader sees the old or the new entry.
  [[nodiscard]] bool Rename(const std::string& from, const std::string& to,
                            std::string* error) const;
  // Removes the entry `name` when it is a file or a link (never what a link points to).
  bool RemoveFile(const std::string& name) const;
  // Removes the entry `name` when it is an empty folder.
  bool RemoveEmptyDirectory(const std::string& name) const;
  // Creates a new folder `prefix` + random letters and gives its name; never an existing entry.
  [[nodiscard]] bool MakeFreshDirectory(const std::string& prefix, std::string* name,
                                        std::string* error) const;
  // The names of the entries, "." and ".." left out, in no particular order.
  [[nodiscard]] bool List(std::vector<std::string>* names, std::string* error) const;
  // Removes what runs killed outright (SIGKILL, a crash) left of their PendingFiles here: each
  // regular file named as PendingFile names them (IsPendingFileName), not a link, that no open
  // PendingFile holds (POSIX: its flock is free; Windows: it opens for reading, which a live
  // PendingFile's sharing forbids), last written over a minute ago (a creator is never caught
  // between creating and locking it), and on POSIX owned by this user. Everything else stays;
  // failures are ignored.
  void RemoveStaleTemporaryFiles() const;
  // Makes the renames and creations in it durable.
  [[nodiscard]] bool Flush(std::string* error) const;

  // Holds an exclusive lock on the entry `name` (created when missing, never through a link) until
  // this Directory is closed, waiting while another process holds it. The lock ends with the
  // process, however it ends; the file stays.
  [[nodiscard]] bool Lock(const std::string& name, std::string* error);

 private:
  friend class PendingFile;
  std::string path_;
  intptr_t handle_ = -1;  // POSIX: the folder's descriptor
  intptr_t lock_ = -1;    // the lock file, while locked
};

// An output file: created under a fresh random name in a folder, exclusively (never an existing
// entry, never through a link), written, then either renamed into place whole by Commit or
// removed. Until then a SIGINT, SIGTERM or SIGHUP (Ctrl+C or closing the console on Windows)
// removes it before the process ends.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file in `directory` (which must outlive it) with permission bits `mode`.
  [[nodiscard]] bool Create(const Directory& directory, uint32_t mode, std::string* error);
  [[nodiscard]] bool Write(const void* data, size_t size, std::string* error);
  [[nodiscard]] bool WriteZeros(uint64_t count, std::string* error);
  // Appends the whole of the regular file at `path`, which must still be the file seen before (by
  // ExamineFile, without following a link): of identity `identity`, holding exactly `size` bytes,
  // copied by the system from file to file (copy_file_range where it can): its bytes never pass
  // through this process's memory. The name is opened without following a link (O_NOFOLLOW,
  // FILE_FLAG_OPEN_REPARSE_POINT), so a link or another file put in its place since, a file of
  // another size, or one that shrinks while it is copied, is refused (and the temporary file
  // discarded).
  [[nodiscard]] bool AppendFile(const std::string& path, uint64_t size,
                                const FileIdentity& identity, std::string* error);
  // Maps everything written so far, readable and writable, so that fields can be patched in place;
  // the view is the file's own pages and lives until Commit, Discard or the next Map.
  [[nodiscard]] bool Map(uint8_t** view, size_t* size, std::string* error);
  // Flushes the file to disk and closes it; it stays under its temporary name, still to be
  // committed or discarded (so that many files can wait for their renames without open handles).
  [[nodiscard]] bool Close(std::string* error);
  // Closes it (when open) and renames it over the entry `name` of its folder (Directory::Rename).
  // On failure the temporary file is removed and `name` is as it was.
  [[nodiscard]] bool Commit(const std::string& name, std::string* error);
  // Removes the temporary file now (when not committed).
  void Discard();

  [[nodiscard]] const std::string& temporaryName() const { return name_; }
  [[nodiscard]] uint64_t written() const { return written_; }

 private:
  void Unmap();

  const Directory* directory_ = nullptr;
  std::string name_;
  std::string registeredPath_;
  intptr_t handle_ = -1;
  uint8_t* view_ = nullptr;
  size_t viewSize_ = 0;
  intptr_t mapping_ = 0;
  uint64_t written_ = 0;
};

}  // namespace exestub::tool
