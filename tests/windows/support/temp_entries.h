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

// Deletes a directory tree silently; used to clean up after a run under test.
void RemoveTree(const std::wstring& path);

}  // namespace exestub::test
