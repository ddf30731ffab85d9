/*
 * Runs a child program in a throwaway folder tree and reads back what it left behind. A RunFolder
 * builds the tree, points TMP and TEMP into it for the length of one run, and afterwards lists the
 * temp folder or parses the report that the child was told to write. The free functions read,
 * write and list files through extended-length paths, so long test paths work too. The link
 * helpers try Win32 first and otherwise start the host's own ln and rm through Wine, then poll
 * until the effect shows.
 */
#include "support/bootstrap_run.h"

#include <atomic>
#include <sstream>

#include "support/temp_entries.h"

namespace exestub::test {
namespace {

std::wstring Variable(const wchar_t* name, bool* present) {
  std::wstring value(32768, L'\0');
  // A return of 0 means either an empty variable or a missing one, and only the last error tells
  // them apart. Clearing it keeps a stale ERROR_ENVVAR_NOT_FOUND from passing for this call's
  // result.
  SetLastError(0);
  const DWORD length = GetEnvironmentVariableW(name, value.data(), 32768);
  *present = length != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  // On success the length excludes the terminator. A result that does not fit returns the needed
  // size instead, and the value then becomes empty while the variable still counts as present.
  value.resize(length < 32768 ? length : 0);
  return value;
}

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return L"";
  // The byte count is passed explicitly, so neither call counts or writes a terminator.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// The prefix lifts the MAX_PATH limit but also turns off path normalization: the path must be
// absolute, with backslashes and no "." or ".." parts. A path already prefixed passes unchanged.
std::wstring Extended(const std::wstring& path) {
  return path.compare(0, 4, L"\\\\?\\") == 0 ? path : L"\\\\?\\" + path;
}

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so that a variable set twice ends at its original value: with a, then b, then c,
  // the saved values are a and b, and a is restored last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    // A null value deletes the variable, which keeps one that was absent distinct from one that
    // was empty.
    SetEnvironmentVariableW(it->name.c_str(), it->present ? it->value.c_str() : nullptr);
  }
}

void ScopedEnvironment::Set(const wchar_t* name, const std::wstring& value) {
  Saved saved;
  saved.name = name;
  saved.value = Variable(name, &saved.present);
  saved_.push_back(saved);
  SetEnvironmentVariableW(name, value.c_str());
}

RunFolder::RunFolder(size_t tempPathLength) {
  // The process id separates test processes running at once, the counter the folders within one
  // process.
  static std::atomic<int> counter{0};
  root_ = TempPath() + L"run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter);
  CreateDirectoryW(root_.c_str(), nullptr);
  report_ = root_ + L"\\report.txt";
  cwd_ = root_ + L"\\cwd";
  CreateDirectoryW(cwd_.c_str(), nullptr);
  WriteNewFile(keptFile(), "kept");
  std::wstring folder = root_ + L"\\tmp";
  // tempPathLength counts the trailing backslash. With a 40-character folder and a length of 100,
  // 59 letters are added, giving 99 plus the backslash. A length too short for the base folder
  // changes nothing.
  if (tempPathLength > folder.size() + 1) {
    folder += std::wstring(tempPathLength - folder.size() - 1, L't');
  }
  temp_ = folder + L"\\";
  // Without the extended prefix CreateDirectoryW takes at most 247 characters. A longer folder is
  // not created here, so temp_ then names one that does not exist yet.
  if (folder.size() <= 247) CreateDirectoryW(folder.c_str(), nullptr);
}

RunFolder::~RunFolder() { RemoveTreeWhenFree(root_); }

ChildOutcome RunFolder::Run(const std::wstring& commandLine, const RunOptions& options) const {
  // This changes the environment of the whole test process, and the destructor restores it only
  // after RunExact has returned. Two runs at once in one process would mix their settings.
  ScopedEnvironment environment;
  // The platform reads the folder without its trailing backslash and adds one.
  const std::wstring folder = temp_.substr(0, temp_.size() - 1);
  environment.Set(L"TMP", folder);
  environment.Set(L"TEMP", folder);
  environment.Set(L"EXESTUB_UPDATER_REPORT", report_);
  if (!options.faults.empty()) environment.Set(L"EXESTUB_FAULTS", options.faults);
  if (options.updaterSleepMs != 0) {
    environment.Set(L"EXESTUB_UPDATER_SLEEP_MS", std::to_wstring(options.updaterSleepMs));
  }
  ChildOptions child;
  child.application = options.application;
  child.currentDirectory = cwd_.c_str();
  return RunExact(commandLine, child);
}

// A missing folder gives the same empty list as an empty one.
std::vector<std::wstring> RunFolder::TempEntries() const {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((Extended(temp_) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Empty both when there is no entry and when there are several.
std::wstring RunFolder::OnlyTempEntry() const {
  const std::vector<std::wstring> names = TempEntries();
  return names.size() == 1 ? temp_ + names[0] : L"";
}

// Parses lines of key=value, ignoring unknown keys and lines without an equals sign. "file=a.exe",
// a tab and "12" become the pair a.exe and 12; without a tab the size is 0. Text after the tab
// that does not start with a number makes std::stoull throw.
UpdaterReport RunFolder::ReadReport() const {
  UpdaterReport report;
  const std::string bytes = ReadWholeFile(report_);
  if (bytes == "<missing>") return report;
  report.present = true;
  const std::wstring text = Widen(bytes);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    start = end + 1;
    // Only the first equals sign splits the line, so a command line may contain more of them.
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) continue;
    const std::wstring key = line.substr(0, equals);
    const std::wstring value = line.substr(equals + 1);
    if (key == L"command_line") {
      report.commandLine = value;
    } else if (key == L"current_directory") {
      report.currentDirectory = value;
    } else if (key == L"file") {
      const size_t tab = value.find(L'\t');
      report.files.emplace_back(value.substr(0, tab),
                                tab == std::wstring::npos ? 0 : std::stoull(value.substr(tab + 1)));
    }
  }
  return report;
}

UpdaterReport RunFolder::WaitForReport(DWORD timeoutMs) const {
  // The unsigned difference stays right when the tick count wraps around. On a timeout the report
  // comes back with present unset.
  const DWORD start = GetTickCount();
  while (!Exists(report_) && GetTickCount() - start < timeoutMs) Sleep(20);
  return ReadReport();
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::vector<PayloadFile> SamplePayload() {
  std::vector<PayloadFile> files;
  // One host path a line, as exestub-tool read them from the edition's list at configure time.
  std::istringstream paths(ReadWholeFile(EXESTUB_PAYLOAD_PATHS));
  for (std::string line; std::getline(paths, line);) {
    // Wine shows the host's root as drive Z:.
    std::wstring path = L"Z:" + Widen(line);
    // The extended prefix added by ReadWholeFile stops Windows from converting slashes, so it is
    // done here. "/a/b.exe" becomes "Z:\a\b.exe", with the name "b.exe".
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    files.push_back({path.substr(path.rfind(L'\\') + 1), ReadWholeFile(path)});
  }
  return files;
}

// "<missing>" stands for every failed open, not just an absent file: since writing is not shared,
// a file that someone still holds open for writing gives it too.
std::string ReadWholeFile(const std::wstring& path) {
  HANDLE file =
      CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read != 0) {
    bytes.append(buffer, read);
  }
  CloseHandle(file);
  return bytes;
}

uint32_t StoredChecksum(const std::wstring& path) {
  const std::string image = ReadWholeFile(path);
  auto le32 = [&image](size_t offset) -> uint32_t {
    // The size is tested first because size() - 4 would wrap around for a shorter image. Reads
    // outside the image give 0, so a file that cannot be opened ends with a checksum of 0.
    if (image.size() < 4 || offset > image.size() - 4) return 0;
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(image[offset + i]);
    return value;
  };
  // Offset 60 of a PE file holds the position of its PE header. The checksum lies 88 bytes
  // further: 4 of signature, 20 of file header and 64 into the optional header.
  return le32(le32(60) + 88);
}

std::vector<std::pair<std::wstring, uint64_t>> DirectoryFiles(const std::wstring& directory) {
  std::vector<std::pair<std::wstring, uint64_t>> files;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((Extended(directory) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Subdirectories are listed too, with the largest 64-bit value in place of a size. The high
    // half is widened before the shift: high 1 and low 5 give 4294967301.
    files.emplace_back(name, isDirectory
                                 ? ~uint64_t{0}
                                 : (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(Extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteNewFile(const std::wstring& path, const std::string& bytes) {
  // CREATE_NEW makes the call fail on an existing file rather than overwrite it.
  HANDLE file = CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL wrote =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return wrote && written == bytes.size();
}

namespace {

// Under Wine, a host program's process handle may signal before the program is done: its effect
// is waited for.
bool WaitUntil(bool (*done)(const std::wstring&), const std::wstring& path) {
  // 250 tries 20 ms apart: about five seconds before giving up.
  for (int attempt = 0; attempt < 250; ++attempt) {
    if (done(path)) return true;
    Sleep(20);
  }
  return false;
}

bool IsGone(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// The Unix path of `path` under Wine (kernel32's wine_get_unix_file_name), else empty. The last
// component need not exist.
std::string UnixPath(const std::wstring& path) {
  using Function = char*(CDECL*)(const wchar_t*);
  // Looked up at run time because only Wine exports it. On Windows the result is empty, which
  // callers take as having no host commands.
  const auto unixName = reinterpret_cast<Function>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return "";
  char* name = unixName(path.c_str());
  if (name == nullptr) return "";
  std::string result = name;
  // Wine allocates the name on the process heap and leaves freeing it to the caller, hence the
  // copy first.
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Widens byte by byte without decoding UTF-8, so it suits ASCII text; Widen above decodes.
std::wstring Widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

bool IsDirectoryLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  constexpr DWORD kLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  // INVALID_FILE_ATTRIBUTES has all bits set and would pass the mask test, so it is ruled out
  // first. Both bits are needed: a plain directory lacks the reparse bit, a file link the
  // directory bit.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kLink) == kLink;
}

HostCommand HostLinkCommand(const std::wstring& folder, const std::wstring& name,
                            const std::wstring& target) {
  std::string unixLink = UnixPath(folder);
  const std::string unixTarget = UnixPath(target);
  if (unixLink.empty() || unixTarget.empty()) return {};
  // The name is appended as it is, so it must begin with its own backslash, which becomes the
  // slash after the folder.
  for (wchar_t c : name) unixLink += c == L'\\' ? '/' : static_cast<char>(c);
  return {L"Z:\\bin\\ln", Widened("ln -s -- \"" + unixTarget + "\" \"" + unixLink + "\"")};
}

HostCommand HostLinksCommand(const std::wstring& folder,
                             const std::vector<std::pair<std::wstring, std::wstring>>& links) {
  const std::string unixFolder = UnixPath(folder);
  if (unixFolder.empty()) return {};
  std::string script;
  for (const auto& [name, target] : links) {
    const std::string unixTarget = UnixPath(target);
    if (unixTarget.empty()) return {};
    std::string unixLink = unixFolder;
    for (wchar_t c : name) unixLink += c == L'\\' ? '/' : static_cast<char>(c);
    if (!script.empty()) script += " && ";
    // Single quotes keep each path whole within the script, while the double quotes around the
    // script make it one argument of sh. The && stops at the first link that fails.
    script += "ln -s -- '" + unixTarget + "' '" + unixLink + "'";
  }
  return {L"Z:\\bin\\sh", Widened("sh -c \"" + script + "\"")};
}

bool RemoveHostEntry(const std::wstring& path) {
  if (IsGone(path)) return true;
  const std::string unixPath = UnixPath(path);
  // Without Wine only directory links can be removed this way; any other existing entry gives
  // false.
  if (unixPath.empty()) return RemoveDirectoryLink(path);
  ChildOptions options;
  options.application = L"Z:\\bin\\rm";
  // Only a failed start is reported here. Whether rm did its work is judged by the entry
  // disappearing; a real directory stays, as there is no -r.
  if (!RunExact(Widened("rm -f -- \"" + unixPath + "\""), options).started) return false;
  return WaitUntil(IsGone, path);
}

bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target) {
  // 0x2: SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, for Windows in developer mode.
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2) &&
      IsDirectoryLink(link)) {
    return true;
  }
  const size_t slash = link.rfind(L'\\');
  if (slash == std::wstring::npos) return false;
  // The second part keeps its backslash, as HostLinkCommand needs: "C:\w\link" splits into "C:\w"
  // and "\link".
  const HostCommand command = HostLinkCommand(link.substr(0, slash), link.substr(slash), target);
  if (command.application.empty()) return false;
  ChildOptions options;
  options.application = command.application.c_str();
  if (!RunExact(command.line, options).started) return false;
  return WaitUntil(IsDirectoryLink, link);
}

bool RemoveDirectoryLink(const std::wstring& link) {
  // Something that exists but is no directory link is left alone and gives false; a path already
  // gone counts as removed.
  if (!IsDirectoryLink(link)) return IsGone(link);
  if (RemoveDirectoryW(link.c_str())) return true;
  // Under Wine: rm without -r removes the link and never looks into its target.
  const std::string unixLink = UnixPath(link);
  if (unixLink.empty()) return false;
  ChildOptions options;
  options.application = L"Z:\\bin\\rm";
  if (!RunExact(Widened("rm -f -- \"" + unixLink + "\""), options).started) return false;
  return WaitUntil(IsGone, link);
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  // One question mark per UTF-16 unit, so a character outside the basic plane gives two.
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

}  // namespace exestub::test
