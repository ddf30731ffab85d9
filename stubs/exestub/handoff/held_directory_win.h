// A directory this run holds open from right after its creation until it hands the directory over
// or removes it. The handle follows no link and shares only reading and writing, never deletion:
// while it is open, nobody can rename, remove or replace the directory, so the path the run uses
// keeps naming the directory it checked. The process may still make it its current directory,
// which opens it shared for reading and writing too.
#pragma once
#include <windows.h>

#include <cstdint>

#include "exestub/base/handle_owner_win.h"
#include "exestub/base/status.h"

namespace exestub {

class CreatedFiles;

// ERROR_REPARSE_POINT_ENCOUNTERED: the entry is a link or junction, which the run never follows.
constexpr StatusCode kErrorReparsePointEncountered = 4395;

struct HeldDirectory {
  FileOwner
      handle;  // FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE; empty when not held
  DWORD volumeSerial = 0;  // what it was open on, to know it again by
  uint64_t fileIndex = 0;
};

// Opens the directory at `path` without following a link (FILE_FLAG_BACKUP_SEMANTICS |
// FILE_FLAG_OPEN_REPARSE_POINT) into `held` and checks that it is a plain, empty directory.
// Returns 0 when it holds it; otherwise the status, with `held` empty and the entry left as it is:
//   the last error of the open;
//   4395 (ERROR_REPARSE_POINT_ENCOUNTERED) when the entry at `path` is a link or junction, or the
//        open reached a directory through one;
//   267 (ERROR_DIRECTORY) when it is no directory;
//   145 (ERROR_DIR_NOT_EMPTY) when it holds any entry;
//   the last error of a listing that failed.
[[nodiscard]] StatusCode HoldEmptyDirectory(const wchar_t* path, HeldDirectory* held);

// Opens the directory at `path` for one listing (FILE_LIST_DIRECTORY, no link followed, sharing
// reading and writing), or INVALID_HANDLE_VALUE with the last error. A held directory can be
// opened so too; each listing needs a handle of its own (see VisitDirectoryEntries).
[[nodiscard]] HANDLE OpenDirectoryForListing(const wchar_t* path);

// Hands `files`, created in the directory at `path`, over (CreatedFiles::HandOver) with a listing
// handle of its own.
void HandOverCreatedFiles(const wchar_t* path, CreatedFiles* files);

// Lets go of `held` and removes the directory at `path` when it is still the one that was held (the
// same volume and file index, a directory and no link) and empty: opened again with DELETE access
// and deleted through that handle, so that a directory that is not empty stays, whatever it holds
// and whoever put it there. Returns true when it was deleted. Does nothing and returns false when
// `held` holds nothing. Silent.
bool RemoveHeldDirectory(const wchar_t* path, HeldDirectory* held);

}  // namespace exestub
