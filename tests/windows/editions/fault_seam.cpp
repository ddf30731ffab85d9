// The fault seam of the test edition exestub_faults.exe: platform calls that fail on demand.
//
// The bootstrap's libraries call Win32 through the import pointers __imp__Name@N. This object
// defines those pointers itself, pointing at the wrappers below; the linker takes these definitions
// before the import library's, so the wrapped functions are not imported at all, and only this
// edition links the object. SHELL32's functions are bound at run time, so GetProcAddress is wrapped
// too and hands out wrappers for them. A wrapper without a matching rule forwards to the real
// function, looked up through NTDLL (GetProcAddress itself being wrapped).
//
// The plan is read once, at the first wrapped call, from the environment variable EXESTUB_FAULTS:
// rules separated by commas, each  Name[#call]=action[:value]
//   Name     one of the functions listed in kFunctionNames
//   #call    only the call-th call of that function counts (1 = the first); without it, every call
//   fail:E   the call fails without doing anything: it returns its failure value (0, FALSE, null,
//            INVALID_HANDLE_VALUE; for SHCreateDirectoryExW the error itself, or ERROR_GEN_FAILURE
//            for E = 0, since its 0 means success) with the last error set to E
//   return:V the call returns V: GetTickCount and ShellExecuteW without calling the real function;
//            FormatMessageW after formatting for real (a result that reaches a length limit)
//   truncate GetModuleFileNameW and GetTempPathW fill the whole buffer, without a terminator, set
//            the last error to ERROR_INSUFFICIENT_BUFFER and return the buffer's size
//   short    WriteFile writes the first half of the bytes and reports success
//   record   MessageBoxW shows nothing: it writes its caption, a line feed and its text (UTF-16LE)
//            to the file that EXESTUB_FAULTS_RECORD names, and returns IDOK
//   plant    SHCreateDirectoryExW creates the directory for real and, when that succeeded, does
//            what a program that watches the temp folder could do before it returns: moves every
//            entry of the folder that EXESTUB_FAULTS_PLANT names into it (long names included),
//            then, when EXESTUB_FAULTS_PLANT_APP names a program, runs it on the command line
//            EXESTUB_FAULTS_PLANT_LINE and waits up to 5 s for the path EXESTUB_FAULTS_PLANT_WAIT
//            to exist (under Wine a host program makes a link: Wine's MoveFileExW of a link moves
//            the link's target)
//            CreateFileA and SetFileInformationByHandle: the same planting, into the folder that
//            EXESTUB_FAULTS_PLANT_INTO names, before the real call (CreateFileA creates the payload
//            files, one per call: "between files"; SetFileInformationByHandle marks the run's
//            files and then its directory for deletion: "during the cleanup")
// E and V are decimal, or hexadecimal after 0x. Example:
//   EXESTUB_FAULTS=GetTickCount=return:0x1a2b,FormatMessageW#3=fail:8
// The program has no C run-time: everything here is plain code and Win32.
#include <windows.h>
// After <windows.h>: the types of the SHELL32 functions only.
#include <shellapi.h>

namespace {

enum Function {
  kGetModuleFileNameW,
  kGetTempPathW,
  kGetTickCount,
  kFormatMessageW,
  kWriteFile,
  kCreateFileW,
  kLoadLibraryExW,
  kLoadStringW,
  kShellExecuteW,
  kShCreateDirectoryExW,
  kMessageBoxW,
  kCreateFileA,
  kSetFileInformationByHandle,
  kFunctionCount,
};

const char* const kFunctionNames[kFunctionCount] = {
    "GetModuleFileNameW",
    "GetTempPathW",
    "GetTickCount",
    "FormatMessageW",
    "WriteFile",
    "CreateFileW",
    "LoadLibraryExW",
    "LoadStringW",
    "ShellExecuteW",
    "SHCreateDirectoryExW",
    "MessageBoxW",
    "CreateFileA",
    "SetFileInformationByHandle",
};

enum class Action { kForward, kFail, kReturn, kTruncate, kShort, kRecord, kPlant };

struct Rule {
  Function function;
  DWORD call;  // 0: every call
  Action action;
  DWORD value;
};

constexpr int kMaxRules = 16;
Rule rules[kMaxRules];
int ruleCount = 0;
bool planRead = false;
DWORD callCounts[kFunctionCount];

// ---- lookup of the real functions, without GetProcAddress --------------------------------------

struct AnsiString {
  USHORT length;
  USHORT maximumLength;
  const char* buffer;
};

extern "C" __declspec(dllimport) LONG NTAPI
    LdrGetProcedureAddress(HMODULE, const AnsiString*, ULONG, void**);

int Length(const char* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void* RealProc(HMODULE module, const char* name) {
  const AnsiString ansi = {static_cast<USHORT>(Length(name)), static_cast<USHORT>(Length(name) + 1),
                           name};
  void* address = nullptr;
  if (LdrGetProcedureAddress(module, &ansi, 0, &address) < 0) return nullptr;
  return address;
}

template <typename Pointer>
Pointer Real(const wchar_t* module, const char* name) {
  static_assert(sizeof(Pointer) == sizeof(void*), "a function pointer");
  return reinterpret_cast<Pointer>(RealProc(GetModuleHandleW(module), name));
}

// ---- the plan ---------------------------------------------------------------------------------

bool Matches(const wchar_t* text, int length, const char* name) {
  int i = 0;
  for (; i < length; ++i) {
    if (name[i] == 0 || text[i] != static_cast<wchar_t>(name[i])) return false;
  }
  return name[i] == 0;
}

bool ParseNumber(const wchar_t* text, int length, DWORD* value) {
  DWORD result = 0;
  int i = 0;
  DWORD base = 10;
  if (length > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    base = 16;
    i = 2;
  }
  if (i == length) return false;
  for (; i < length; ++i) {
    const wchar_t c = text[i];
    DWORD digit;
    if (c >= L'0' && c <= L'9') {
      digit = c - L'0';
    } else if (base == 16 && c >= L'a' && c <= L'f') {
      digit = c - L'a' + 10;
    } else if (base == 16 && c >= L'A' && c <= L'F') {
      digit = c - L'A' + 10;
    } else {
      return false;
    }
    result = result * base + digit;
  }
  *value = result;
  return true;
}

int Find(const wchar_t* text, int length, wchar_t c) {
  for (int i = 0; i < length; ++i) {
    if (text[i] == c) return i;
  }
  return -1;
}

// One rule, `Name[#call]=action[:value]`; a rule that does not parse is dropped.
void ParseRule(const wchar_t* text, int length) {
  if (ruleCount == kMaxRules) return;
  const int equals = Find(text, length, L'=');
  if (equals <= 0) return;
  Rule rule = {};
  int nameLength = equals;
  const int hash = Find(text, equals, L'#');
  if (hash >= 0) {
    nameLength = hash;
    if (!ParseNumber(text + hash + 1, equals - hash - 1, &rule.call)) return;
  }
  int function = 0;
  while (function < kFunctionCount && !Matches(text, nameLength, kFunctionNames[function])) {
    ++function;
  }
  if (function == kFunctionCount) return;
  rule.function = static_cast<Function>(function);

  const wchar_t* action = text + equals + 1;
  const int actionLength = length - equals - 1;
  const int colon = Find(action, actionLength, L':');
  const int verbLength = colon >= 0 ? colon : actionLength;
  if (Matches(action, verbLength, "fail")) {
    rule.action = Action::kFail;
  } else if (Matches(action, verbLength, "return")) {
    rule.action = Action::kReturn;
  } else if (Matches(action, verbLength, "truncate")) {
    rule.action = Action::kTruncate;
  } else if (Matches(action, verbLength, "short")) {
    rule.action = Action::kShort;
  } else if (Matches(action, verbLength, "record")) {
    rule.action = Action::kRecord;
  } else if (Matches(action, verbLength, "plant")) {
    rule.action = Action::kPlant;
  } else {
    return;
  }
  if (colon >= 0 && !ParseNumber(action + colon + 1, actionLength - colon - 1, &rule.value)) {
    return;
  }
  rules[ruleCount++] = rule;
}

void ReadPlan() {
  if (planRead) return;
  planRead = true;
  const DWORD savedError = GetLastError();
  wchar_t plan[1024] = {};
  const DWORD length = GetEnvironmentVariableW(L"EXESTUB_FAULTS", plan, 1024);
  if (length > 0 && length < 1024) {
    int start = 0;
    for (int i = 0; i <= static_cast<int>(length); ++i) {
      if (i == static_cast<int>(length) || plan[i] == L',') {
        ParseRule(plan + start, i - start);
        start = i + 1;
      }
    }
  }
  // Reading the plan must not change what the program sees as its last error.
  SetLastError(savedError);
}

// Counts this call of `function` and gives the rule that applies to it, or null.
const Rule* RuleFor(Function function) {
  ReadPlan();
  const DWORD call = ++callCounts[function];
  for (int i = 0; i < ruleCount; ++i) {
    if (rules[i].function == function && (rules[i].call == 0 || rules[i].call == call)) {
      return &rules[i];
    }
  }
  return nullptr;
}

bool Is(const Rule* rule, Action action) { return rule != nullptr && rule->action == action; }

// True when `rule` makes this call fail; the last error is then the rule's value.
bool Fails(const Rule* rule) {
  if (!Is(rule, Action::kFail)) return false;
  SetLastError(rule->value);
  return true;
}

// ---- the wrappers -----------------------------------------------------------------------------

// The rules of a call that fills a path buffer of `size` characters: fail (0), or truncate (the
// whole buffer filled, no terminator, ERROR_INSUFFICIENT_BUFFER, the buffer's size). True when a
// rule answered the call, with its result in `*result`; false for the real call.
bool AnswersPathCall(const Rule* rule, wchar_t* buffer, DWORD size, DWORD* result) {
  if (Fails(rule)) {
    *result = 0;
    return true;
  }
  if (!Is(rule, Action::kTruncate)) return false;
  for (DWORD i = 0; i < size; ++i) buffer[i] = L'x';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  *result = size;
  return true;
}

DWORD WINAPI FaultyGetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  DWORD result = 0;
  if (AnswersPathCall(RuleFor(kGetModuleFileNameW), buffer, size, &result)) return result;
  static const auto real = Real<decltype(&GetModuleFileNameW)>(L"kernel32", "GetModuleFileNameW");
  return real(module, buffer, size);
}

DWORD WINAPI FaultyGetTempPathW(DWORD size, LPWSTR buffer) {
  DWORD result = 0;
  if (AnswersPathCall(RuleFor(kGetTempPathW), buffer, size, &result)) return result;
  static const auto real = Real<decltype(&GetTempPathW)>(L"kernel32", "GetTempPathW");
  return real(size, buffer);
}

DWORD WINAPI FaultyGetTickCount() {
  const Rule* rule = RuleFor(kGetTickCount);
  if (Is(rule, Action::kReturn)) return rule->value;
  static const auto real = Real<decltype(&GetTickCount)>(L"kernel32", "GetTickCount");
  return real();
}

DWORD WINAPI FaultyFormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language,
                                  LPWSTR buffer, DWORD size, va_list* arguments) {
  const Rule* rule = RuleFor(kFormatMessageW);
  if (Fails(rule)) return 0;
  static const auto real = Real<decltype(&FormatMessageW)>(L"kernel32", "FormatMessageW");
  const DWORD length = real(flags, source, id, language, buffer, size, arguments);
  if (Is(rule, Action::kReturn)) return rule->value;
  return length;
}

BOOL WINAPI FaultyWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped) {
  const Rule* rule = RuleFor(kWriteFile);
  if (Fails(rule)) return FALSE;
  static const auto real = Real<decltype(&WriteFile)>(L"kernel32", "WriteFile");
  if (Is(rule, Action::kShort)) size /= 2;
  return real(file, data, size, written, overlapped);
}

HANDLE WINAPI FaultyCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
  const Rule* rule = RuleFor(kCreateFileW);
  if (Fails(rule)) return INVALID_HANDLE_VALUE;
  static const auto real = Real<decltype(&CreateFileW)>(L"kernel32", "CreateFileW");
  return real(name, access, share, security, disposition, flags, templateFile);
}

HMODULE WINAPI FaultyLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  const Rule* rule = RuleFor(kLoadLibraryExW);
  if (Fails(rule)) return nullptr;
  static const auto real = Real<decltype(&LoadLibraryExW)>(L"kernel32", "LoadLibraryExW");
  return real(name, file, flags);
}

int WINAPI FaultyLoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  const Rule* rule = RuleFor(kLoadStringW);
  if (Fails(rule)) return 0;
  static const auto real = Real<decltype(&LoadStringW)>(L"user32", "LoadStringW");
  return real(instance, id, buffer, size);
}

int TextLength(const wchar_t* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

int WINAPI FaultyMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const Rule* rule = RuleFor(kMessageBoxW);
  static const auto real = Real<decltype(&MessageBoxW)>(L"user32", "MessageBoxW");
  if (!Is(rule, Action::kRecord)) return real(owner, text, caption, type);
  // The real file functions: the wrapped ones would count these calls.
  static const auto createFile = Real<decltype(&CreateFileW)>(L"kernel32", "CreateFileW");
  static const auto writeFile = Real<decltype(&WriteFile)>(L"kernel32", "WriteFile");
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"EXESTUB_FAULTS_RECORD", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return IDOK;
  HANDLE file =
      createFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return IDOK;
  DWORD written = 0;
  writeFile(file, caption, TextLength(caption) * sizeof(wchar_t), &written, nullptr);
  writeFile(file, L"\n", sizeof(wchar_t), &written, nullptr);
  writeFile(file, text, TextLength(text) * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return IDOK;
}

// SHELL32's functions, reached through the wrapped GetProcAddress; the real ones are kept here.
decltype(&ShellExecuteW) realShellExecuteW = nullptr;
// Declared by <shlobj.h>, which this file does not need otherwise.
using ShCreateDirectoryExWFunction = int(WINAPI*)(HWND, LPCWSTR, const SECURITY_ATTRIBUTES*);
ShCreateDirectoryExWFunction realShCreateDirectoryExW = nullptr;

HINSTANCE WINAPI FaultyShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                     LPCWSTR directory, INT show) {
  const Rule* rule = RuleFor(kShellExecuteW);
  if (Is(rule, Action::kReturn))
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(rule->value));
  if (Fails(rule)) return nullptr;
  return realShellExecuteW(window, verb, file, parameters, directory, show);
}

// The result of a failing call whose result is the error: never 0, which means success.
int ErrorResult(const Rule* rule) {
  return rule->value != 0 ? static_cast<int>(rule->value) : ERROR_GEN_FAILURE;
}

// Appends `text` to `path` (capacity kLongPath); false when it does not fit.
constexpr int kLongPath = 1024;
bool Append(wchar_t* path, const wchar_t* text) {
  int length = TextLength(path);
  for (; *text != 0; ++text) {
    if (length == kLongPath - 1) return false;
    path[length++] = *text;
  }
  path[length] = 0;
  return true;
}

// Moves each entry of the folder EXESTUB_FAULTS_PLANT names into `directory`, through
// extended-length paths. The last error is left as it was.
void PlantInto(const wchar_t* directory) {
  const DWORD savedError = GetLastError();
  wchar_t source[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"EXESTUB_FAULTS_PLANT", source, MAX_PATH);
  wchar_t pattern[kLongPath] = L"\\\\?\\";
  if (length != 0 && length < MAX_PATH && Append(pattern, source) && Append(pattern, L"\\*")) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const wchar_t* name = found.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        wchar_t from[kLongPath] = L"\\\\?\\";
        wchar_t to[kLongPath] = L"\\\\?\\";
        if (Append(from, source) && Append(from, L"\\") && Append(from, name) &&
            Append(to, directory) && Append(to, L"\\") && Append(to, name)) {
          MoveFileExW(from, to, 0);
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
  }
  wchar_t application[MAX_PATH] = {};
  wchar_t line[kLongPath] = {};
  wchar_t awaited[kLongPath] = {};
  const DWORD applicationLength =
      GetEnvironmentVariableW(L"EXESTUB_FAULTS_PLANT_APP", application, MAX_PATH);
  const DWORD lineLength = GetEnvironmentVariableW(L"EXESTUB_FAULTS_PLANT_LINE", line, kLongPath);
  const DWORD awaitedLength =
      GetEnvironmentVariableW(L"EXESTUB_FAULTS_PLANT_WAIT", awaited, kLongPath);
  if (applicationLength != 0 && applicationLength < MAX_PATH && lineLength < kLongPath) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(application, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
      WaitForSingleObject(process.hProcess, 5000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    // A host program's handle may signal before the program is done.
    if (awaitedLength != 0 && awaitedLength < kLongPath) {
      for (int i = 0; i < 250 && GetFileAttributesW(awaited) == INVALID_FILE_ATTRIBUTES; ++i) {
        Sleep(20);
      }
    }
  }
  SetLastError(savedError);
}

int WINAPI FaultyShCreateDirectoryExW(HWND window, LPCWSTR path,
                                      const SECURITY_ATTRIBUTES* security) {
  const Rule* rule = RuleFor(kShCreateDirectoryExW);
  if (Fails(rule)) return ErrorResult(rule);
  const int result = realShCreateDirectoryExW(window, path, security);
  if (result == 0 && Is(rule, Action::kPlant)) PlantInto(path);
  return result;
}

// Plants into the folder EXESTUB_FAULTS_PLANT_INTO names, when the rule says so.
void PlantBefore(const Rule* rule) {
  if (!Is(rule, Action::kPlant)) return;
  wchar_t into[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"EXESTUB_FAULTS_PLANT_INTO", into, MAX_PATH);
  if (length != 0 && length < MAX_PATH) PlantInto(into);
}

HANDLE WINAPI FaultyCreateFileA(LPCSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
  const Rule* rule = RuleFor(kCreateFileA);
  if (Fails(rule)) return INVALID_HANDLE_VALUE;
  PlantBefore(rule);
  static const auto real = Real<decltype(&CreateFileA)>(L"kernel32", "CreateFileA");
  return real(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI FaultySetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID information, DWORD size) {
  const Rule* rule = RuleFor(kSetFileInformationByHandle);
  if (Fails(rule)) return FALSE;
  PlantBefore(rule);
  static const auto real =
      Real<decltype(&SetFileInformationByHandle)>(L"kernel32", "SetFileInformationByHandle");
  return real(file, kind, information, size);
}

bool SameName(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

template <typename Pointer>
FARPROC Wrap(Pointer* keep, void* real, Pointer wrapper) {
  *keep = reinterpret_cast<Pointer>(real);
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(wrapper));
}

FARPROC WINAPI FaultyGetProcAddress(HMODULE module, LPCSTR name) {
  void* real = nullptr;
  if (reinterpret_cast<UINT_PTR>(name) <= 0xFFFF) {
    // An ordinal: nothing of ours is looked up that way.
    static const auto byOrdinal = Real<decltype(&GetProcAddress)>(L"kernel32", "GetProcAddress");
    return byOrdinal(module, name);
  }
  real = RealProc(module, name);
  if (real == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (SameName(name, "ShellExecuteW")) return Wrap(&realShellExecuteW, real, FaultyShellExecuteW);
  if (SameName(name, "SHCreateDirectoryExW")) {
    return Wrap(&realShCreateDirectoryExW, real, FaultyShCreateDirectoryExW);
  }
  return reinterpret_cast<FARPROC>(real);
}

}  // namespace

// The import pointers, under the names the import libraries give them: stdcall decoration, the
// argument bytes after the @.
#define EXESTUB_INTERPOSE(name, bytes)                                                   \
  extern "C" decltype(&::name) exestubImport_##name __asm__("__imp__" #name "@" #bytes); \
  decltype(&::name) exestubImport_##name = Faulty##name

EXESTUB_INTERPOSE(GetModuleFileNameW, 12);
EXESTUB_INTERPOSE(GetTempPathW, 8);
EXESTUB_INTERPOSE(GetTickCount, 0);
EXESTUB_INTERPOSE(FormatMessageW, 28);
EXESTUB_INTERPOSE(WriteFile, 20);
EXESTUB_INTERPOSE(CreateFileW, 28);
EXESTUB_INTERPOSE(LoadLibraryExW, 12);
EXESTUB_INTERPOSE(LoadStringW, 16);
EXESTUB_INTERPOSE(MessageBoxW, 16);
EXESTUB_INTERPOSE(GetProcAddress, 8);
EXESTUB_INTERPOSE(CreateFileA, 28);
EXESTUB_INTERPOSE(SetFileInformationByHandle, 16);
