#include "exestub/handoff/held_directory_win.h"

#include "exestub/base/delete_by_handle_win.h"
#include "exestub/base/directory_entries_win.h"
#include "exestub/base/status_win.h"
#include "exestub/payload/created_files_win.h"

namespace exestub {
namespace {

constexpr DWORD kNoLinkFollowed = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// What a directory's attributes must be: a directory, and no reparse point.
StatusCode CheckDirectoryAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kErrorReparsePointEncountered;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
  return 0;
}

// Checks both the entry at `path` and what `handle` is open on. Wine opens a host symbolic link's
// target even with FILE_FLAG_OPEN_REPARSE_POINT, and shows the link as a reparse point only in the
// entry's own attributes.
StatusCode CheckPlainDirectory(const wchar_t* path, HANDLE handle,
                               BY_HANDLE_FILE_INFORMATION* information) {
  if (!GetFileInformationByHandle(handle, information)) return StatusFromLastError();
  const StatusCode opened = CheckDirectoryAttributes(information->dwFileAttributes);
  if (opened != 0) return opened;
  const DWORD entry = GetFileAttributesW(path);
  if (entry == INVALID_FILE_ATTRIBUTES) return StatusFromLastError();
  return CheckDirectoryAttributes(entry);
}

bool StopAtAnyEntry(const FILE_ID_BOTH_DIR_INFO&, void* context) {
  *static_cast<bool*>(context) = true;
  return false;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && FileIndexOf(a) == FileIndexOf(b);
}

// Whether the directory `held` is open on holds any entry, listed through a handle of its own
// (checked to be open on that same directory), so that the held handle's one listing is left for
// the cleanup: Wine answers a second listing of a handle from what its first one saw.
StatusCode CheckEmpty(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& held) {
  const FileOwner listing(OpenDirectoryForListing(path));
  if (!listing) return StatusFromLastError();
  BY_HANDLE_FILE_INFORMATION information;
  const StatusCode plain = CheckPlainDirectory(path, listing.get(), &information);
  if (plain != 0) return plain;
  // Not while held, but under Wine a program of the host system ignores the sharing.
  if (!SameFile(information, held)) return kErrorReparsePointEncountered;
  bool occupied = false;
  if (!VisitDirectoryEntries(listing.get(), StopAtAnyEntry, &occupied)) {
    return StatusFromLastError();
  }
  return occupied ? ERROR_DIR_NOT_EMPTY : 0;
}

}  // namespace

HANDLE OpenDirectoryForListing(const wchar_t* path) {
  return CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kNoLinkFollowed,
                     nullptr);
}

void HandOverCreatedFiles(const wchar_t* path, CreatedFiles* files) {
  const FileOwner listing(OpenDirectoryForListing(path));
  files->HandOver(listing.get());
}

StatusCode HoldEmptyDirectory(const wchar_t* path, HeldDirectory* held) {
  FileOwner handle(OpenDirectoryForListing(path));
  if (!handle) return StatusFromLastError();
  BY_HANDLE_FILE_INFORMATION information;
  const StatusCode plain = CheckPlainDirectory(path, handle.get(), &information);
  if (plain != 0) return plain;
  const StatusCode empty = CheckEmpty(path, information);
  if (empty != 0) return empty;

  held->handle = static_cast<FileOwner&&>(handle);
  held->volumeSerial = information.dwVolumeSerialNumber;
  held->fileIndex = FileIndexOf(information);
  return 0;
}

bool RemoveHeldDirectory(const wchar_t* path, HeldDirectory* held) {
  if (!held->handle) return false;
  // The held handle shares no deletion, so the DELETE handle can only be opened once it is closed;
  // the identity then tells whether the path still names the directory that was held.
  held->handle.reset();
  const FileOwner directory(CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, kNoLinkFollowed, nullptr));
  if (!directory) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (CheckPlainDirectory(path, directory.get(), &information) != 0) return false;
  if (information.dwVolumeSerialNumber != held->volumeSerial ||
      FileIndexOf(information) != held->fileIndex) {
    return false;
  }
  // The system refuses a directory that is not empty.
  return MarkForDeletion(directory.get());
}

}  // namespace exestub
