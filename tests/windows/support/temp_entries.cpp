/*
 * Lists scratch entries in the temp folder and deletes the trees that runs leave. A deletion first
 * checks the path as text, then adds an extended-length prefix and removes the tree depth first.
 * The check must come before the prefix, because Windows resolves no ".." in a prefixed path. What
 * could not be deleted further down shows only in the final result, when its directory turns out
 * not to be empty.
 */
#include "support/temp_entries.h"

#include <windows.h>

#include <vector>

namespace exestub::test {

std::wstring TempPath() {
  // Zeroed, so that a failing GetTempPathW gives an empty string.
  wchar_t buffer[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, buffer);
  return buffer;
}

std::set<std::wstring> ScratchEntries() {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((TempPath() + L"bis*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.insert(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::set<std::wstring> NewEntries(const std::set<std::wstring>& before,
                                  const std::set<std::wstring>& after) {
  std::set<std::wstring> added;
  for (const std::wstring& name : after) {
    if (before.count(name) == 0) added.insert(name);
  }
  return added;
}

namespace {

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Where the components after the root begin in `path` ("X:\" or "\\server\share\"), or 0 when
// `path` has no such root.
size_t RootLength(const std::wstring& path) {
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && path[2] == L'\\') return 3;
  if (path.compare(0, 2, L"\\\\") != 0) return 0;
  const size_t server = path.find(L'\\', 2);
  if (server == std::wstring::npos || server == 2) return 0;
  // "\\?\" and "\\.\" open the device namespace: no server of that name is taken.
  if (server == 3 && (path[2] == L'?' || path[2] == L'.')) return 0;
  const size_t share = path.find(L'\\', server + 1);
  if (share == std::wstring::npos || share == server + 1) return 0;
  // For "\\srv\pub\x", server is 5, share is 9 and the result is 10, the index of "x".
  return share + 1;
}

// The path without "\\?\" when it is a full path below a root, else empty.
std::wstring FullPathBelowRoot(std::wstring path) {
  if (path.compare(0, 4, L"\\\\?\\") == 0) {
    path = path.substr(4);
    if (RootLength(path) != 3) return L"";  // only "\\?\X:\..." is taken
  }
  const size_t root = RootLength(path);
  if (root == 0 || root == path.size()) return L"";
  if (path.back() == L'\\') path.pop_back();
  size_t start = root;
  // With "C:\a\b" the components start at 3 and 5, and start then becomes 7, past the size of 6.
  // The test is <= so that a backslash left at the end, as from "C:\a\\", still gives an empty
  // component and is refused.
  while (start <= path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring component = path.substr(start, end - start);
    if (component.empty() || component == L"." || component == L"..") return L"";
    if (component.find_first_of(L"*?<>|\"/:") != std::wstring::npos) return L"";
    start = end + 1;
  }
  return path;
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool DeleteEntry(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str()) != 0;
  if (DeleteFileW(path.c_str())) return true;
  // Only a read-only file, and never through a link, whose attributes are its target's.
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 || IsLink(attributes)) return false;
  // DeleteFileW refuses a read-only file, so the attribute is cleared before the second try.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) != 0;
}

// Removes the tree at the extended-length `path`; true when it is gone.
bool RemoveExtendedTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsLink(attributes)) {
    return DeleteEntry(path, attributes);
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (IsLink(found.dwFileAttributes)) {
        DeleteEntry(child, found.dwFileAttributes);
      } else {
        RemoveExtendedTree(child);
      }
    } while (FindNextFileW(search, &found));
    // Closed before the removal below, since an open search handle can keep the directory in
    // place.
    FindClose(search);
  }
  return RemoveDirectoryW(path.c_str()) != 0;
}

}  // namespace

bool RemoveTree(const std::wstring& path) {
  const std::wstring full = FullPathBelowRoot(path);
  if (full.empty()) return false;
  // "\\srv\pub\x" loses one backslash and becomes "\\?\UNC\srv\pub\x".
  if (full[0] == L'\\') return RemoveExtendedTree(L"\\\\?\\UNC" + full.substr(1));
  return RemoveExtendedTree(L"\\\\?\\" + full);
}

void RemoveTreeWhenFree(const std::wstring& path) {
  // A refused path stays refused, so it returns here instead of sleeping through 200 rounds of 50
  // ms.
  if (FullPathBelowRoot(path).empty()) return;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (RemoveTree(path)) return;
    Sleep(50);
  }
}

}  // namespace exestub::test
