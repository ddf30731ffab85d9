/*
 * Checks the directory's own attributes, builds a search pattern from its path, then hands the
 * entries to the visitor one at a time. The attribute check comes before the search, so a link is
 * refused before anything is listed through it. The visitor's context is passed on untouched.
 */
#include "exestub/handoff/directory_entries_win.h"

#include "exestub/base/handle_owner_win.h"
#include "exestub/handoff/scratch_cleanup.h"

namespace exestub {
namespace {

constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// Matches "." and ".." exactly; a name such as ".a" or "..a" still reaches the visitor.
bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

}  // namespace

bool IsPlainFile(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & kNotPlain) == 0;
}

bool VisitDirectoryEntries(const wchar_t* directory, EntryVisitor visit, void* context) {
  const DWORD attributes = GetFileAttributesW(directory);
  // Both bits are masked and only the directory bit may remain: a junction carries both and is
  // refused, a plain file carries neither.
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & kNotPlain) != FILE_ATTRIBUTE_DIRECTORY) {
    return false;
  }
  // The directory, a backslash, "*" and the terminator.
  wchar_t pattern[kExtendedPathCapacity + 2];
  size_t length = 0;
  while (directory[length] != 0) {
    // Stops at kExtendedPathCapacity - 1 characters, which leaves exactly three places for the
    // backslash, the star and the terminator.
    if (length == kExtendedPathCapacity - 1) return false;
    pattern[length] = directory[length];
    ++length;
  }
  pattern[length++] = L'\\';
  pattern[length++] = L'*';
  pattern[length] = 0;

  WIN32_FIND_DATAW entry;
  // The search already fills `entry` with the first result, hence the do-while; the owner closes
  // the search on every return.
  const SearchOwner search(
      FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (!search) return false;
  do {
    if (!IsDotEntry(entry.cFileName) && !visit(entry, context)) return true;
  } while (FindNextFileW(search.get(), &entry));
  return true;
}

}  // namespace exestub
