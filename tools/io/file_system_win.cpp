// The file-access layer on Windows. Paths come in as UTF-8 and go to the wide functions, made full
// and, when long, given the \\?\ prefix, so that any Unicode path and paths past MAX_PATH work.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <random>

#include "io/file_system.h"

namespace exestub::tool {
namespace {

// Paths from this length on take the \\?\ form (CreateDirectoryW's limit is MAX_PATH - 12).
constexpr size_t kLongPathFrom = MAX_PATH - 12;

// The byte count is passed explicitly, so neither call counts or writes a terminator and the
// result has exactly the measured length. Empty text returns early because MultiByteToWideChar
// treats a length of 0 as an error.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr,
                      nullptr);
  return narrow;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

// Any language the system picks will do (language id 0). Windows ends its texts with a full stop
// and a line break, so the tail is trimmed before the number goes on: code 5 gives "Access is
// denied (5)" on an English system. A code without a text gives "error N (N)".
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in `text`, hence the cast
  // and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no
  // arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length != 0 ? Utf8(text, length) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message + " (" + std::to_string(code) + ")";
}

// Returns false so that a caller can report and leave in one statement. The code is a parameter,
// not read here, because callers often clean up first and that can overwrite GetLastError.
bool Fail(std::string* error, const std::string& what, const std::string& path, DWORD code) {
  *error = what + " '" + path + "': " + SystemMessage(code);
  return false;
}

// The full path of `path` as the wide functions take it: made absolute (GetFullPathNameW, which
// also settles "." and ".." and turns '/' into '\'), with the \\?\ prefix when it is long.
std::wstring ApiPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  // A path that already has the prefix is passed on untouched: the system takes such a path
  // literally, so it must not be normalised or prefixed again.
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // The first call returns the room needed with the terminator, the second the length without it.
  // For "C:\a" that is 5, then 4, and the resize drops the spare character. If the first call
  // fails, the path goes on unchanged and the call that uses it reports the error.
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(size);
  if (full.size() < kLongPathFrom) return full;
  // A network path needs the UNC form, in which "UNC\" stands for the two leading backslashes:
  // "\\server\share" becomes "\\?\UNC\server\share".
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Join64(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

FileInfo InfoFromHandle(const BY_HANDLE_FILE_INFORMATION& data) {
  FileInfo info;
  const DWORD attributes = data.dwFileAttributes;
  // The reparse test has to come first: a junction or a link to a folder carries the directory
  // attribute too, and would otherwise be taken for a plain folder.
  info.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::kLink
              : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::kDirectory
              : (attributes & FILE_ATTRIBUTE_DEVICE)      ? FileKind::kOther
                                                          : FileKind::kRegular;
  info.size = Join64(data.nFileSizeHigh, data.nFileSizeLow);
  // A FILETIME already counts 100 ns units from 1601, the scale FileInfo uses, so the POSIX side
  // converts and this side does not.
  info.modificationTime =
      Join64(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  info.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  info.links = data.nNumberOfLinks;
  // Volume serial number and file index together tell one file from another, whatever its name.
  // AppendFile compares them to notice that a file was replaced.
  info.identity = {data.dwVolumeSerialNumber, Join64(data.nFileIndexHigh, data.nFileIndexLow)};
  return info;
}

// These codes all mean that the name leads to nothing, including a name Windows could not hold and
// a server it cannot find. ExamineWide turns them into a successful answer; other codes, such as
// denied access, stay errors.
bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

// Examines the file `wide` names; a reparse point (a symbolic link, a junction) itself unless
// `followLink`.
bool ExamineWide(const std::wstring& wide, const std::string& path, bool followLink, FileInfo* info,
                 std::string* error) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Without it, examining a
  // folder would fail.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  // Asking for attributes alone, and sharing everything, lets this work on a file that another
  // program has open and does not share for reading.
  HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (IsMissing(code)) {
      *info = FileInfo{};
      return true;
    }
    return Fail(error, "cannot examine", path, code);
  }
  BY_HANDLE_FILE_INFORMATION data;
  const bool ok = GetFileInformationByHandle(file, &data) != 0;
  // Taken before CloseHandle, which may change the last error. It has a meaning only when `ok` is
  // false.
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!ok) return Fail(error, "cannot examine", path, code);
  *info = InfoFromHandle(data);
  return true;
}

std::string RandomLetters() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // The generator is static, so the counter and the other sources seed it on the first call only.
  // The process id fills the upper 32 bits, which keeps runs started at the same moment apart.
  // Names can still collide, so callers create exclusively and try again.
  static std::mt19937_64 generator(static_cast<uint64_t>(counter.QuadPart) ^
                                   (uint64_t{GetCurrentProcessId()} << 32) ^ GetTickCount64());
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text(8, 'x');
  for (char& c : text) c = kLetters[generator() % (sizeof kLetters - 1)];
  return text;
}

// The temporary files to remove when Ctrl+C, Ctrl+Break or closing the console ends the process.
// The console handler runs on a thread of its own, so the list is guarded.
CRITICAL_SECTION g_pendingLock;
// Null until the first RegisterPending, which also means that g_pendingLock is not initialised
// yet. Holds full paths, so a change of the current folder does not matter.
std::vector<std::wstring>* g_pendingPaths = nullptr;

BOOL WINAPI RemovePendingOnControl(DWORD) {
  EnterCriticalSection(&g_pendingLock);
  // Create shares its files for deletion, so this succeeds while the main thread still has them
  // open. Such a file disappears once its last handle is closed, at the latest when the process
  // ends.
  for (const std::wstring& path : *g_pendingPaths) DeleteFileW(path.c_str());
  g_pendingPaths->clear();
  LeaveCriticalSection(&g_pendingLock);
  return FALSE;  // the next handler, the default one, ends the process
}

void RegisterPending(const std::wstring& path) {
  if (g_pendingPaths == nullptr) {
    // The lock and the list must exist before the handler is installed: the handler may run at
    // once on its own thread and uses both without a check.
    InitializeCriticalSection(&g_pendingLock);
    g_pendingPaths = new std::vector<std::wstring>;
    SetConsoleCtrlHandler(RemovePendingOnControl, TRUE);
  }
  EnterCriticalSection(&g_pendingLock);
  g_pendingPaths->push_back(path);
  LeaveCriticalSection(&g_pendingLock);
}

void UnregisterPending(const std::wstring& path) {
  // Must come before EnterCriticalSection, because without a list the lock was never initialised.
  if (g_pendingPaths == nullptr) return;
  EnterCriticalSection(&g_pendingLock);
  for (size_t i = 0; i < g_pendingPaths->size(); ++i) {
    // The match is by exact text, so callers must pass the very path that was registered, not
    // another spelling of it. If the console handler has already emptied the list, nothing is
    // found and nothing happens.
    if ((*g_pendingPaths)[i] == path) {
      g_pendingPaths->erase(g_pendingPaths->begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  LeaveCriticalSection(&g_pendingLock);
}

// The classes keep handles as intptr_t. INVALID_HANDLE_VALUE converts to -1, which marks a closed
// file or lock, while a mapping uses 0, because CreateFileMappingW returns null on failure.
HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

// Write-through makes the call return only after the move has reached the disk, which
// Directory::Flush relies on. Without MOVEFILE_COPY_ALLOWED, a move to another volume fails
// instead of turning into a copy.
bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // Bytes out as they are: no CR added before LF, so reports match the other platforms'.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  int count = 0;
  // The strings in argv have been converted to the process's ANSI code page, which can lose
  // characters, so the UTF-16 command line is split again here. If that fails the result is empty,
  // without even the program's name.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i], std::wcslen(wide[i])));
  // One block holds the pointer array and the strings, so a single LocalFree releases both.
  LocalFree(wide);
  return arguments;
}

bool ExamineFile(const std::string& path, bool followLink, FileInfo* info, std::string* error) {
  return ExamineWide(ApiPath(path), path, followLink, info, error);
}

bool ResolvePath(const std::string& path, std::string* resolved, std::string* error) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the system follows the links and the handle's
  // own path is the resolved one. The path must therefore exist.
  HANDLE file = CreateFileW(ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(error, "cannot resolve", path, GetLastError());
  // Windows paths are limited to 32,767 characters, so this holds the longest with its terminator.
  // A returned length that reaches the buffer's size would mean that the path did not fit.
  std::wstring final(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, final.data(),
                                                 static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (length == 0 || length >= final.size()) return Fail(error, "cannot resolve", path, code);
  final.resize(length);
  // The short form when it is short enough to need no prefix.
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0 && final.size() - 6 < kLongPathFrom) {
    // Eight characters of prefix give way to two backslashes, hence the 6 in the test. The
    // substring from 7 starts with the prefix's last backslash: "\\?\UNC\server\share" (20
    // characters) becomes "\\server\share" (14).
    final = L"\\" + final.substr(7);
  } else if (final.rfind(L"\\\\?\\", 0) == 0 && final.size() - 4 < kLongPathFrom) {
    // A network path too long for the branch above cannot land here and lose the wrong part: if
    // its size less 6 reaches the limit, its size less 4 does too.
    final = final.substr(4);
  }
  *resolved = Utf8(final);
  return true;
}

bool AbsolutePath(const std::string& path, std::string* absolute, std::string* error) {
  const std::wstring wide = Wide(path);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return Fail(error, "cannot make an absolute path of", path, GetLastError());
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
  *absolute = Utf8(full);
  return true;
}

bool MakeDirectories(const std::string& path, std::string* error) {
  const std::wstring full = ApiPath(path);
  // Past the root: "C:\", "\\server\share\", or their \\?\ forms.
  size_t start = 0;
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    // Finds the backslash after the share name. In "\\?\UNC\server\share\a" the server ends at 14
    // and the share at 20, so creation starts at 20. With nothing after the share the result is
    // npos and the loop below does not run.
    start = full.find(L'\\', full.find(L'\\', 8) + 1);
  } else if (full.rfind(L"\\\\?\\", 0) == 0) {
    start = 7;
  } else if (full.rfind(L"\\\\", 0) == 0) {
    start = full.find(L'\\', full.find(L'\\', 2) + 1);
  } else {
    start = 3;
  }
  // Creates the folders from the top down, cutting at each backslash and at the end. "C:\a\b"
  // starts at 3 and gives "C:\a" at 4 and "C:\a\b" at 6. Folders made before a failure stay.
  for (size_t at = start; at != std::wstring::npos && at <= full.size(); ++at) {
    if (at != full.size() && full[at] != L'\\') continue;
    const std::wstring part = full.substr(0, at);
    if (part.empty() || CreateDirectoryW(part.c_str(), nullptr)) continue;
    const DWORD code = GetLastError();
    // An existing folder, a drive's root for instance, may answer "access denied" rather than
    // "already exists". Both are passed over, and the check after the loop decides.
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) {
      return Fail(error, "cannot create", Utf8(part), code);
    }
  }
  // CreateDirectoryW also says "already exists" for a file of that name, and denied access was
  // passed over, so success depends on finding a folder here. A link to a folder counts as one.
  FileInfo info;
  if (!ExamineWide(full, path, true, &info, error)) return false;
  if (info.kind != FileKind::kDirectory) return Fail(error, "cannot create", path, ERROR_DIRECTORY);
  return true;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  // An empty directory stands for the current folder. Adding a backslash would make the name start
  // at the drive's root instead.
  if (directory.empty()) return name;
  const char last = directory.back();
  // "C:" is the drive's current folder, and "C:name" a file in it ("C:\name" is in its root).
  const bool drive = directory.size() == 2 && last == ':';
  return last == '/' || last == '\\' || drive ? directory + name : directory + "\\" + name;
}

size_t LastSeparator(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // "C:name" is a file in the drive's current folder "C:": the colon ends the folder.
  const char drive = static_cast<char>(path.empty() ? 0 : path[0] | 0x20);
  const bool driveRelative = path.size() > 2 && path[1] == ':' && drive >= 'a' && drive <= 'z';
  return slash == std::string::npos && driveRelative ? 1 : slash;
}

bool IsAbsolutePath(const std::string& path) {
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
         (path[1] == '\\' || path[1] == '/');
}

bool MappedFile::Open(const std::string& path, std::string* error, bool followLink) {
  Close();
  // Writing is not shared: the open fails while another program has the file open for writing, and
  // none can open it so until Close. Renaming and deleting stay possible.
  HANDLE file = CreateFileW(
      ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, followLink ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(error, "cannot open", path, GetLastError());
  handle_ = FromHandle(file);
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(file, &data)) {
    const DWORD code = GetLastError();
    Close();
    return Fail(error, "cannot read", path, code);
  }
  info_ = InfoFromHandle(data);
  // Opened through the link: what it leads to is the file. Opened as the entry, a link is refused.
  if (info_.kind == FileKind::kLink && followLink) info_.kind = FileKind::kRegular;
  if (info_.kind != FileKind::kRegular) {
    Close();
    return Fail(error, "not a regular file", path, ERROR_INVALID_PARAMETER);
  }
  // Refused before reading: no image or payload file can reach 4 GiB (32-bit offsets and sizes).
  if (info_.size > kMaxReadableFileSize) {
    Close();
    return Fail(error, "cannot read", path, ERROR_FILE_TOO_LARGE);
  }
  // Windows cannot map an empty file, so this succeeds with a null view and size 0. Callers must
  // go by the size before they read.
  if (info_.size == 0) return true;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    const DWORD code = GetLastError();
    Close();
    return Fail(error, "cannot map", path, code);
  }
  // Stored before the view is made, so that Close releases the mapping if MapViewOfFile fails.
  mapping_ = FromHandle(mapping);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    const DWORD code = GetLastError();
    Close();
    return Fail(error, "cannot map", path, code);
  }
  data_ = static_cast<const uint8_t*>(view);
  size_ = static_cast<size_t>(info_.size);
  return true;
}

// Resetting each member to its closed value makes a second call harmless, so Open can begin with
// Close and failure paths can call it at any stage.
void MappedFile::Close() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  if (mapping_ != 0) CloseHandle(AsHandle(mapping_));
  mapping_ = 0;
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

bool Directory::Open(const std::string& path, std::string* error) {
  Close();
  FileInfo info;
  if (!ExamineWide(ApiPath(path), path, true, &info, error)) return false;
  if (info.kind != FileKind::kDirectory) {
    return Fail(error, "cannot open directory", path,
                info.kind == FileKind::kMissing ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY);
  }
  path_ = path;
  // No folder handle is held: 0 merely marks the object as open, and the methods build full paths
  // from path_ each time.
  handle_ = 0;
  return true;
}

void Directory::Close() {
  // Closing the handle also releases the lock taken through it.
  if (lock_ != -1) CloseHandle(AsHandle(lock_));
  lock_ = -1;
  handle_ = -1;
}

bool Directory::Examine(const std::string& name, FileInfo* info, std::string* error) const {
  const std::string path = JoinPath(path_, name);
  return ExamineWide(ApiPath(path), path, false, info, error);
}

bool Directory::Rename(const std::string& from, const std::string& to, std::string* error) const {
  if (!MoveReplacing(ApiPath(JoinPath(path_, from)), ApiPath(JoinPath(path_, to)))) {
    return Fail(error, "cannot rename into", JoinPath(path_, to), GetLastError());
  }
  return true;
}

bool Directory::RemoveFile(const std::string& name) const {
  const std::wstring path = ApiPath(JoinPath(path_, name));
  // A link to a folder is removed as a folder; the folder it leads to is left alone.
  return DeleteFileW(path.c_str()) != 0 || RemoveDirectoryW(path.c_str()) != 0;
}

bool Directory::RemoveEmptyDirectory(const std::string& name) const {
  return RemoveDirectoryW(ApiPath(JoinPath(path_, name)).c_str()) != 0;
}

bool Directory::MakeFreshDirectory(const std::string& prefix, std::string* name,
                                   std::string* error) const {
  // The creation itself tests whether the name is free, so two runs cannot end up with the same
  // folder. Only a name already taken is worth another try; other errors would repeat.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + RandomLetters();
    if (CreateDirectoryW(ApiPath(JoinPath(path_, candidate)).c_str(), nullptr)) {
      *name = candidate;
      return true;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      return Fail(error, "cannot create", JoinPath(path_, candidate), code);
    }
  }
  return Fail(error, "cannot create a fresh folder in", path_, ERROR_ALREADY_EXISTS);
}

bool Directory::List(std::vector<std::string>* names, std::string* error) const {
  names->clear();
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(ApiPath(JoinPath(path_, "*")).c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return Fail(error, "cannot list", path_, GetLastError());
  // FindFirstFileExW has already delivered the first entry, so the body runs before the next one
  // is asked for.
  do {
    const std::string name = Utf8(entry.cFileName, std::wcslen(entry.cFileName));
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(find, &entry));
  // FindNextFileW also returns false at the normal end, so the code tells an end from a failure.
  // It must be read before FindClose. After a failure `names` may hold part of the list.
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return Fail(error, "cannot list", path_, code);
  return true;
}

void Directory::RemoveStaleTemporaryFiles() const {
  std::vector<std::string> names;
  std::string ignored;
  if (!List(&names, &ignored)) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // File times count 100 ns units, 10,000,000 to the second, so the age limit is scaled to match.
  const uint64_t staleBefore =
      Join64(now.dwHighDateTime, now.dwLowDateTime) - uint64_t{kStalePendingSeconds} * 10000000;
  for (const std::string& name : names) {
    if (!IsPendingFileName(name)) continue;
    // A live PendingFile shares its file for deletion only, so this open for reading fails while
    // its run lasts; once the run is gone, nothing holds it.
    HANDLE file = CreateFileW(ApiPath(JoinPath(path_, name)).c_str(), GENERIC_READ | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION data;
    // Type and age are read from the open handle, and the deletion below goes through the same
    // handle. Another file put under the name in the meantime is therefore not the one removed.
    if (GetFileInformationByHandle(file, &data) &&
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        Join64(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime) <
            staleBefore) {
      // Marks the file for deletion, which needs the DELETE access asked for above. It goes when
      // its last handle is closed.
      FILE_DISPOSITION_INFO dispose = {TRUE};
      (void)SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
    }
    CloseHandle(file);
  }
}

bool Directory::Flush(std::string*) const {
  // The renames were written through (MOVEFILE_WRITE_THROUGH); a folder has no buffers to flush.
  return true;
}

bool Directory::Lock(const std::string& name, std::string* error) {
  const std::string path = JoinPath(path_, name);
  // Writing is shared because other runs open the file for writing before they wait on the lock;
  // otherwise they would fail instead of waiting. Deletion is not shared, so the file cannot be
  // replaced while held, which would let two runs lock different files.
  HANDLE file = CreateFileW(ApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail(error, "cannot open the lock file", path, GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(file, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(file);
    return Fail(error, "cannot open the lock file", path, ERROR_CANT_ACCESS_FILE);
  }
  // Locks one byte at offset 0, the position given by the zeroed OVERLAPPED. A range past the end
  // of a file may be locked, so an empty lock file will do.
  OVERLAPPED at = {};
  // Waits while another process holds it; the system releases it when that process ends.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return Fail(error, "cannot lock", path, code);
  }
  // An earlier lock is let go only once the new one is held, so a failed call leaves it in place.
  if (lock_ != -1) CloseHandle(AsHandle(lock_));
  lock_ = FromHandle(file);
  return true;
}

bool PendingFile::Create(const Directory& directory, uint32_t, std::string* error) {
  // Permission bits are POSIX's; a new file here takes its folder's security.
  Discard();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // RemoveStaleTemporaryFiles picks its candidates with IsPendingFileName, so that test and this
    // pattern must be changed together.
    const std::string candidate = ".exestub-" + RandomLetters() + ".tmp";
    const std::string path = JoinPath(directory.path(), candidate);
    const std::wstring wide = ApiPath(path);
    // CREATE_NEW fails on any entry of that name, a link included: never an existing file, never
    // through a link. Shared for deletion, so that the console handler can remove it while open.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return Fail(error, "cannot create a temporary file in", directory.path(), code);
    }
    RegisterPending(wide);
    // Only a pointer is kept, so the Directory must outlive this file's use of it.
    directory_ = &directory;
    name_ = candidate;
    // The full path as registered. Commit and Discard convert it back to find the entry in the
    // pending list, so it must not be respelled.
    registeredPath_ = Utf8(wide);
    handle_ = FromHandle(file);
    written_ = 0;
    return true;
  }
  return Fail(error, "cannot create a temporary file in", directory.path(), ERROR_FILE_EXISTS);
}

bool PendingFile::Write(const void* data, size_t size, std::string* error) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t left = size;
  while (left > 0) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5. A write that puts out nothing counts as a failure, or the loop
    // would not end.
    const DWORD part = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!WriteFile(AsHandle(handle_), bytes, part, &put, nullptr) || put == 0) {
      const DWORD code = GetLastError();
      // Built before Discard, which clears name_.
      const std::string path = JoinPath(directory_->path(), name_);
      Discard();
      return Fail(error, "cannot write", path, code);
    }
    bytes += put;
    left -= put;
  }
  written_ += size;
  return true;
}

bool PendingFile::AppendFile(const std::string& path, uint64_t size, const FileIdentity& identity,
                             std::string* error) {
  // No file-to-file copy into an open file here: the source is mapped and written from its pages,
  // which are the file's own, not this process's memory. Opened as the entry itself, never through
  // a link put in its place since it was seen.
  MappedFile source;
  if (!source.Open(path, error, /*followLink=*/false)) {
    Discard();
    return false;
  }
  // Checked after the open, which shuts out new writers, so the size still holds during the copy.
  // A different file under the same path shows in the identity.
  if (source.size() != size || source.info().identity != identity) {
    Discard();
    *error = path + ": changed while it was being copied";
    return false;
  }
  return size == 0 || Write(source.data(), source.size(), error);
}

bool PendingFile::Map(uint8_t** view, size_t* size, std::string* error) {
  Unmap();
  *view = nullptr;
  *size = 0;
  // An empty file cannot be mapped; the caller gets a null view, size 0 and success.
  if (written_ == 0) return true;
  const std::string path = JoinPath(directory_->path(), name_);
  // Zero sizes mean the file's current length, which is what has been written so far. The view
  // handed out ends with the next Map, Unmap, Close or Discard, and is not to be used after that.
  HANDLE mapping = CreateFileMappingW(AsHandle(handle_), nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (mapping == nullptr) {
    const DWORD code = GetLastError();
    Discard();
    return Fail(error, "cannot map", path, code);
  }
  mapping_ = FromHandle(mapping);
  void* mapped = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  if (mapped == nullptr) {
    const DWORD code = GetLastError();
    Discard();
    return Fail(error, "cannot map", path, code);
  }
  view_ = static_cast<uint8_t*>(mapped);
  viewSize_ = static_cast<size_t>(written_);
  *view = view_;
  *size = viewSize_;
  return true;
}

void PendingFile::Unmap() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  view_ = nullptr;
  viewSize_ = 0;
  if (mapping_ != 0) CloseHandle(AsHandle(mapping_));
  mapping_ = 0;
}

bool PendingFile::Close(std::string* error) {
  // Already closed counts as done, so Commit may follow an explicit Close. The name and the
  // registration stay: the file is still temporary until it is renamed.
  if (handle_ == -1) return true;
  const std::string path = JoinPath(directory_->path(), name_);
  // Order matters: this hands the view's changed pages to the system but does not wait for the
  // disk, and FlushFileBuffers below then forces them out with the earlier writes.
  if (view_ != nullptr && !FlushViewOfFile(view_, 0)) {
    const DWORD code = GetLastError();
    Discard();
    return Fail(error, "cannot write", path, code);
  }
  Unmap();
  if (!FlushFileBuffers(AsHandle(handle_))) {
    const DWORD code = GetLastError();
    Discard();
    return Fail(error, "cannot flush", path, code);
  }
  CloseHandle(AsHandle(handle_));
  handle_ = -1;
  return true;
}

bool PendingFile::Commit(const std::string& name, std::string* error) {
  // No name means that nothing was created, or that the file was already committed or discarded,
  // as happens after a failed write.
  if (name_.empty()) {
    *error = "nothing to rename into '" + name + "'";
    return false;
  }
  // The contents are flushed before the rename, so the final name is not given to data still
  // waiting in buffers.
  if (!Close(error)) return false;
  const std::wstring from = Wide(registeredPath_);
  if (!MoveReplacing(from, ApiPath(JoinPath(directory_->path(), name)))) {
    const DWORD code = GetLastError();
    Discard();
    return Fail(error, "cannot rename into", JoinPath(directory_->path(), name), code);
  }
  // Only after the rename has succeeded; until then an interruption must still remove the
  // temporary file. Clearing the names then keeps a later Discard from deleting anything.
  UnregisterPending(from);
  name_.clear();
  registeredPath_.clear();
  return true;
}

void PendingFile::Discard() {
  Unmap();
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
  handle_ = -1;
  if (!name_.empty()) {
    const std::wstring path = Wide(registeredPath_);
    // Deleted after the view and handle are gone, so that it disappears at once, and before it
    // leaves the list, so that the console handler knows of it for as long as it exists.
    DeleteFileW(path.c_str());
    UnregisterPending(path);
  }
  name_.clear();
  registeredPath_.clear();
}

}  // namespace exestub::tool
