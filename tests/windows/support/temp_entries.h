// What a run leaves in the temp folder: the entries named like scratch directories.
#pragma once
#include <set>
#include <string>

namespace exestub::test {

// The user's temp folder, with its trailing backslash.
std::wstring TempPath();

// Names of the entries of the temp folder that start with "bis".
std::set<std::wstring> ScratchEntries();

// Entries present in `after` and absent from `before`.
std::set<std::wstring> NewEntries(const std::set<std::wstring>& before,
                                  const std::set<std::wstring>& after);

// Deletes `path` and everything below it silently, through extended-length paths (so long paths
// go too), read-only files included; used to clean up after a run under test. Never follows a
// link: an entry that is a reparse point is removed as an entry where the platform lets it (under
// Wine a link to a directory cannot be removed from the Windows side, and stays) and is never
// entered. Refuses, deleting nothing, anything but a full path below a root: "", ".", "..", a
// relative path, a bare drive ("C:"), a root ("C:\", "\\server\share"), a path with a "." or ".."
// or empty component, a wildcard or a slash; "\\?\" before a drive path is allowed. Returns true
// when nothing is left at `path`.
bool RemoveTree(const std::wstring& path);

// RemoveTree, retried for up to 10 s while something (an updater still running) holds a file.
void RemoveTreeWhenFree(const std::wstring& path);

}  // namespace exestub::test
