// The sample updater: a stand-in for the real one, carried as the first payload record. It opens no
// window. When EXESTUB_UPDATER_REPORT names a file it writes a report of how it was started:
//   command_line=<GetCommandLineW()>
//   current_directory=<GetCurrentDirectoryW()>
//   file=<name>\t<size in bytes>      one line per file beside its own image, sorted by name with
//                                     case ignored
// as UTF-8 with "\n" line ends, first waiting EXESTUB_UPDATER_SLEEP_MS milliseconds when that is
// set. The report is written under a temporary name beside it and renamed into place, so a reader
// never sees half of it. Exits 0 in every case. Plain Win32 and the C run-time only, to stay small.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {

// A growable UTF-16 text on the process heap.
class Text {
 public:
  ~Text() {
    if (data_ != nullptr) HeapFree(GetProcessHeap(), 0, data_);
  }
  void Append(const wchar_t* text) { Append(text, lstrlenW(text)); }
  void Append(const wchar_t* text, size_t length) {
    if (!Reserve(size_ + length + 1)) return;
    for (size_t i = 0; i < length; ++i) data_[size_++] = text[i];
    data_[size_] = 0;
  }
  void AppendNumber(unsigned long long value) {
    wchar_t digits[24];
    int at = 23;
    digits[at] = 0;
    do {
      digits[--at] = static_cast<wchar_t>(L'0' + value % 10);
      value /= 10;
    } while (value != 0);
    Append(digits + at);
  }
  const wchar_t* data() const { return data_ != nullptr ? data_ : L""; }
  size_t size() const { return size_; }
  bool failed() const { return failed_; }

 private:
  bool Reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    size_t grown = capacity_ < 256 ? 256 : capacity_ * 2;
    if (grown < capacity) grown = capacity;
    void* p = data_ == nullptr ? HeapAlloc(GetProcessHeap(), 0, grown * sizeof(wchar_t))
                               : HeapReAlloc(GetProcessHeap(), 0, data_, grown * sizeof(wchar_t));
    if (p == nullptr) {
      failed_ = true;
      return false;
    }
    data_ = static_cast<wchar_t*>(p);
    capacity_ = grown;
    return true;
  }
  wchar_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

struct FileEntry {
  wchar_t name[MAX_PATH];
  unsigned long long size;
};

// By name with case ignored (ordinal, as the file system compares), exact case breaking a tie.
int CompareEntries(const void* a, const void* b) {
  const wchar_t* x = static_cast<const FileEntry*>(a)->name;
  const wchar_t* y = static_cast<const FileEntry*>(b)->name;
  int order = CompareStringOrdinal(x, -1, y, -1, TRUE);
  if (order == CSTR_EQUAL) order = CompareStringOrdinal(x, -1, y, -1, FALSE);
  return order - CSTR_EQUAL;
}

// Appends one "file=" line per file in `folder` (with its trailing backslash), sorted.
void AppendFiles(Text* report, const wchar_t* folder) {
  Text pattern;
  pattern.Append(folder);
  pattern.Append(L"*");
  FileEntry* entries = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.data(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (count == capacity) {
        const size_t grown = capacity == 0 ? 64 : capacity * 2;
        void* p = entries == nullptr
                      ? HeapAlloc(GetProcessHeap(), 0, grown * sizeof(FileEntry))
                      : HeapReAlloc(GetProcessHeap(), 0, entries, grown * sizeof(FileEntry));
        if (p == nullptr) break;
        entries = static_cast<FileEntry*>(p);
        capacity = grown;
      }
      lstrcpynW(entries[count].name, found.cFileName, MAX_PATH);
      entries[count].size =
          (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      ++count;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (count != 0) std::qsort(entries, count, sizeof(FileEntry), CompareEntries);
  for (size_t i = 0; i < count; ++i) {
    report->Append(L"file=");
    report->Append(entries[i].name);
    report->Append(L"\t");
    report->AppendNumber(entries[i].size);
    report->Append(L"\n");
  }
  if (entries != nullptr) HeapFree(GetProcessHeap(), 0, entries);
}

bool WriteUtf8(const wchar_t* path, const Text& text) {
  const int wide = static_cast<int>(text.size());
  const int size =
      wide == 0 ? 0
                : WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  char* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size + 1));
  if (bytes == nullptr) return false;
  if (size != 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, bytes, size, nullptr, nullptr);
  bool ok = false;
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ok = WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) &&
         written == static_cast<DWORD>(size);
    ok = CloseHandle(file) && ok;
  }
  HeapFree(GetProcessHeap(), 0, bytes);
  return ok;
}

// The value of an environment variable, or false when it is unset or empty.
bool Variable(const wchar_t* name, Text* value) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return false;
  value->Append(buffer, length);
  return true;
}

void WriteReport(const wchar_t* reportPath) {
  Text report;
  report.Append(L"command_line=");
  report.Append(GetCommandLineW());
  report.Append(L"\ncurrent_directory=");
  wchar_t directory[32768] = {};
  const DWORD directoryLength = GetCurrentDirectoryW(32768, directory);
  if (directoryLength < 32768) report.Append(directory, directoryLength);
  report.Append(L"\n");

  wchar_t image[32768] = {};
  const DWORD imageLength = GetModuleFileNameW(nullptr, image, 32768);
  if (imageLength != 0 && imageLength < 32768) {
    wchar_t* slash = nullptr;
    for (wchar_t* p = image; *p != 0; ++p) {
      if (*p == L'\\' || *p == L'/') slash = p;
    }
    if (slash != nullptr) {
      slash[1] = 0;
      AppendFiles(&report, image);
    }
  }
  if (report.failed()) return;

  Text temporary;
  temporary.Append(reportPath);
  temporary.Append(L".tmp");
  temporary.AppendNumber(GetCurrentProcessId());
  if (!WriteUtf8(temporary.data(), report) ||
      !MoveFileExW(temporary.data(), reportPath, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.data());
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  Text reportPath;
  if (!Variable(L"EXESTUB_UPDATER_REPORT", &reportPath)) return 0;
  Text sleepMs;
  if (Variable(L"EXESTUB_UPDATER_SLEEP_MS", &sleepMs)) {
    Sleep(static_cast<DWORD>(std::wcstoul(sleepMs.data(), nullptr, 10)));
  }
  WriteReport(reportPath.data());
  return 0;
}
