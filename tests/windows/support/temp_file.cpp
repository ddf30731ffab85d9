/*
 * Makes a uniquely named temp file that is deleted with its owner, and forms a path in the same
 * folder without creating anything there.
 */
#include "support/temp_file.h"

#include <windows.h>

namespace exestub::test {

TempFile::TempFile(const std::vector<uint8_t>& bytes) {
  wchar_t directory[MAX_PATH];
  wchar_t name[MAX_PATH];
  GetTempPathW(MAX_PATH, directory);
  GetTempFileNameW(directory, L"etf", 0, name);
  path_ = name;
  if (bytes.empty()) return;  // GetTempFileNameW made the file, empty
  // The name already belongs to the empty file made above, so CREATE_NEW would fail here.
  HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

TempFile::~TempFile() { DeleteFileW(path_.c_str()); }

std::wstring MissingFile() {
  wchar_t directory[MAX_PATH];
  GetTempPathW(MAX_PATH, directory);
  return std::wstring(directory) + L"exestub-no-such-file.exe";
}

}  // namespace exestub::test
