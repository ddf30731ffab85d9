// Listing a directory through a handle of its own, entry by entry, without following any link.
#pragma once
#include <windows.h>

#include <cstdint>

namespace exestub {

// Called for each entry; returns false to stop the listing.
using EntryVisitor = bool (*)(const FILE_ID_BOTH_DIR_INFO& entry, void* context);

// Lists the directory that `directory` is open on (with FILE_LIST_DIRECTORY access) from its first
// entry: calls `visit` for each entry but "." and "..", in the file system's order, until it
// returns false. List a handle once: Wine answers a second listing of a handle from what the first
// one saw. Nothing is opened through an entry, so no link is
// followed, and the listing is of the directory the handle is open on whatever its path names by
// then. Returns true when the listing reached its end or `visit` stopped it; false, with the last
// error, when the directory could not be listed.
[[nodiscard]] bool VisitDirectoryEntries(HANDLE directory, EntryVisitor visit, void* context);

// True for an entry that is neither a directory nor a reparse point (a link or junction).
[[nodiscard]] bool IsPlainFile(DWORD attributes);

// The file index GetFileInformationByHandle reports, as one number: what a directory listing
// calls the entry's FileId.
[[nodiscard]] uint64_t FileIndexOf(const BY_HANDLE_FILE_INFORMATION& information);

}  // namespace exestub
