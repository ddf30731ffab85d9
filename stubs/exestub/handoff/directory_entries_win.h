// Listing a directory entry by entry, without following any link.
#pragma once
#include <windows.h>

namespace exestub {

// Called for each entry; returns false to stop the listing.
using EntryVisitor = bool (*)(const WIN32_FIND_DATAW& entry, void* context);

// Lists the directory at the extended-length path `directory` (no trailing backslash): calls
// `visit` for each entry but "." and "..", in the file system's order, until it returns false.
// Nothing is opened through an entry, so no link is followed. Returns false, having called `visit`
// for nothing, when `directory` is not a directory, is itself a reparse point (a link or junction,
// whose listing would be another directory's), or cannot be listed; true otherwise, also when
// `visit` stopped the listing.
[[nodiscard]] bool VisitDirectoryEntries(const wchar_t* directory, EntryVisitor visit,
                                         void* context);

// True for a plain file: an entry that is neither a directory nor a reparse point.
[[nodiscard]] bool IsPlainFile(const WIN32_FIND_DATAW& entry);

}  // namespace exestub
