#include <windows.h>

#include "exestub/base/handle_owner_win.h"
#include "exestub/handoff/held_directory_win.h"
#include "exestub/handoff/scratch_cleanup.h"
#include "exestub/payload/created_files_win.h"
#include "exestub/payload/payload_record.h"

namespace exestub {
namespace {

// wchar_t and char16_t are both UTF-16 code units on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

// Opens the entry `name` of the scratch directory `context` again, never through a link, with
// DELETE access and no sharing. The run's names are 7-bit ASCII of at most 259 bytes; any other
// name is not one of its files.
HANDLE OpenRunFile(const wchar_t* name, size_t length, void* context) {
  const auto* directory = static_cast<const char16_t*>(context);
  uint8_t bytes[kPayloadMaxNameLength];
  if (length == 0 || length > kPayloadMaxNameLength) return INVALID_HANDLE_VALUE;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] >= 0x80) return INVALID_HANDLE_VALUE;
    bytes[i] = static_cast<uint8_t>(name[i]);
  }
  char16_t path[kExtendedPathCapacity];
  if (!FormatExtendedPath(directory, bytes, length, path)) return INVALID_HANDLE_VALUE;
  return CreateFileW(reinterpret_cast<const wchar_t*>(path),
                     DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

void RemoveFailedRunDirectory(const wchar_t* scratchDirectory, CreatedFiles* files,
                              HeldDirectory* held) {
  if (!held->handle) return;
  if (files->handedOver()) {
    // The held handle was never listed; the second listing gets a handle of its own.
    const FileOwner second(OpenDirectoryForListing(scratchDirectory));
    static_cast<void>(files->DeleteHandedOver(
        held->handle.get(), second.get(), OpenRunFile,
        const_cast<char16_t*>(reinterpret_cast<const char16_t*>(scratchDirectory))));
  } else {
    static_cast<void>(files->DeleteAll());
  }
  RemoveHeldDirectory(scratchDirectory, held);
}

}  // namespace exestub
