#include <windows.h>

#include "exestub/base/delete_by_handle_win.h"
#include "exestub/base/handle_owner_win.h"
#include "exestub/base/directory_entries_win.h"
#include "exestub/handoff/held_directory_win.h"
#include "exestub/handoff/scratch_cleanup.h"
#include "exestub/payload/created_files_win.h"
#include "exestub/payload/payload_record.h"

namespace exestub {
namespace {

// wchar_t and char16_t are both UTF-16 code units on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

struct Sweep {
  const char16_t* directory;
  const CreatedFiles* files;
  DWORD volumeSerial;
};

// Deletes the entry when it is a file the run handed over: opened again by name, never through a
// link, and deleted only through a handle that is still open on that very file.
bool DeleteWhenHandedOver(const FILE_ID_BOTH_DIR_INFO& entry, void* context) {
  const auto* sweep = static_cast<const Sweep*>(context);
  if (!IsPlainFile(entry.FileAttributes)) return true;
  if (!sweep->files->WasHandedOver(static_cast<uint64_t>(entry.FileId.QuadPart))) return true;
  // The run's names are 7-bit ASCII of at most 259 bytes; any other name is not one of its files.
  const size_t length = entry.FileNameLength / sizeof(wchar_t);
  uint8_t name[kPayloadMaxNameLength];
  if (length == 0 || length > kPayloadMaxNameLength) return true;
  for (size_t i = 0; i < length; ++i) {
    if (entry.FileName[i] >= 0x80) return true;
    name[i] = static_cast<uint8_t>(entry.FileName[i]);
  }
  char16_t path[kExtendedPathCapacity];
  if (!FormatExtendedPath(sweep->directory, name, length, path)) return true;
  const FileOwner file(CreateFileW(reinterpret_cast<const wchar_t*>(path),
                                   DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return true;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.get(), &information)) return true;
  if (!IsPlainFile(information.dwFileAttributes) ||
      information.dwVolumeSerialNumber != sweep->volumeSerial ||
      !sweep->files->WasHandedOver(FileIndexOf(information))) {
    return true;
  }
  // A file that cannot be deleted simply stays; the directory then stays too.
  static_cast<void>(MarkForDeletion(file.get()));
  return true;
}

}  // namespace

void RemoveFailedRunDirectory(const wchar_t* scratchDirectory, CreatedFiles* files,
                              HeldDirectory* held) {
  if (!held->handle) return;
  if (files->handedOver()) {
    Sweep sweep = {reinterpret_cast<const char16_t*>(scratchDirectory), files, held->volumeSerial};
    static_cast<void>(VisitDirectoryEntries(held->handle.get(), DeleteWhenHandedOver, &sweep));
  } else {
    static_cast<void>(files->DeleteAll());
  }
  RemoveHeldDirectory(scratchDirectory, held);
}

}  // namespace exestub
