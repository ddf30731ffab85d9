// The benchmark's floor: the least a bootstrap can do. It writes the files held in its own
// RT_RCDATA resources into a fresh directory under the temp folder and starts the updater, with no
// checks beyond the calls' own results. Resource 1 lists the file names (one per line, in resource
// order); resources 1000, 1001, ... hold the files' bytes, the updater first. Built twice: with
// FLOOR_LAUNCH_SHELL the updater is started through ShellExecuteW, as the bootstrap must; without
// it through CreateProcessW, to show what the shell costs. No C run-time: the entry is FloorEntry.
#include <windows.h>
#ifdef FLOOR_LAUNCH_SHELL
#include <shellapi.h>
#endif

namespace {

constexpr unsigned kNamesId = 1;
constexpr unsigned kFirstFileId = 1000;

// Appends `text` at `length` within `capacity` characters (terminator included); false when full.
bool Append(wchar_t* buffer, unsigned* length, unsigned capacity, const wchar_t* text) {
  for (; *text != 0; ++text) {
    if (*length + 1 >= capacity) return false;
    buffer[(*length)++] = *text;
  }
  buffer[*length] = 0;
  return true;
}

bool AppendHex(wchar_t* buffer, unsigned* length, unsigned capacity, DWORD value) {
  wchar_t digits[9] = {};
  int at = 8;
  do {
    digits[--at] = L"0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  return Append(buffer, length, capacity, digits + at);
}

const BYTE* OwnResource(HMODULE self, unsigned id, DWORD* size) {
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(self, found);
  if (loaded == nullptr) return nullptr;
  *size = SizeofResource(self, found);
  return static_cast<const BYTE*>(LockResource(loaded));
}

DWORD Fail() {
  const DWORD error = GetLastError();
  return error != 0 ? error : 1;
}

DWORD RunFloor() {
  HMODULE self = GetModuleHandleW(nullptr);
  wchar_t directory[MAX_PATH + 1] = {};
  unsigned directoryLength = GetTempPathW(MAX_PATH, directory);
  if (directoryLength == 0 || directoryLength >= MAX_PATH) return Fail();
  if (!Append(directory, &directoryLength, MAX_PATH, L"flr") ||
      !AppendHex(directory, &directoryLength, MAX_PATH, GetTickCount())) {
    return ERROR_BAD_PATHNAME;
  }
  if (!CreateDirectoryW(directory, nullptr)) return Fail();

  DWORD namesSize = 0;
  const BYTE* names = OwnResource(self, kNamesId, &namesSize);
  if (names == nullptr) return Fail();
  wchar_t updater[MAX_PATH + 1] = {};
  DWORD at = 0;
  for (unsigned id = kFirstFileId; at < namesSize; ++id) {
    wchar_t path[MAX_PATH + 1] = {};
    unsigned length = 0;
    if (!Append(path, &length, MAX_PATH, directory) || !Append(path, &length, MAX_PATH, L"\\")) {
      return ERROR_BAD_PATHNAME;
    }
    // The names are 7-bit ASCII: widening is a copy.
    for (; at < namesSize && names[at] != '\n'; ++at) {
      if (length + 1 >= MAX_PATH) return ERROR_BAD_PATHNAME;
      path[length++] = names[at];
    }
    ++at;
    DWORD size = 0;
    const BYTE* data = OwnResource(self, id, &size);
    if (data == nullptr) return Fail();
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail();
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, data, size, &written, nullptr);
    const DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!wrote) return writeError != 0 ? writeError : 1;
    if (id == kFirstFileId) lstrcpynW(updater, path, MAX_PATH);
  }

  wchar_t parameters[2 * MAX_PATH] = {};
  unsigned parametersLength = 0;
  Append(parameters, &parametersLength, 2 * MAX_PATH, L"-install -t \"");
  Append(parameters, &parametersLength, 2 * MAX_PATH, directory);
  Append(parameters, &parametersLength, 2 * MAX_PATH, L"\"");
#ifdef FLOOR_LAUNCH_SHELL
  const INT_PTR shell = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", updater, parameters, directory, SW_SHOWNORMAL));
  return shell > 32 ? 0 : static_cast<DWORD>(shell);
#else
  wchar_t commandLine[3 * MAX_PATH] = {};
  unsigned commandLength = 0;
  Append(commandLine, &commandLength, 3 * MAX_PATH, L"\"");
  Append(commandLine, &commandLength, 3 * MAX_PATH, updater);
  Append(commandLine, &commandLength, 3 * MAX_PATH, L"\" ");
  Append(commandLine, &commandLength, 3 * MAX_PATH, parameters);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(updater, commandLine, nullptr, nullptr, FALSE, 0, nullptr, directory,
                      &startup, &process)) {
    return Fail();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
#endif
}

}  // namespace

extern "C" void WINAPI FloorEntry() { ExitProcess(RunFloor()); }
