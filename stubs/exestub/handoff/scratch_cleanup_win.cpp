#include <windows.h>

#include "exestub/base/handle_owner_win.h"
#include "exestub/base/raw_resource_win.h"
#include "exestub/handoff/scratch_cleanup.h"
#include "exestub/payload/payload_record.h"

namespace exestub {
namespace {

// wchar_t and char16_t are both UTF-16 code units on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

BOOL CALLBACK DeleteRecordFile(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  const auto* directory = reinterpret_cast<const char16_t*>(context);
  DWORD size = 0;
  const uint8_t* bytes = LockRawResource(module, type, name, &size);
  PayloadRecord record;
  if (bytes == nullptr || ReadPayloadRecord(bytes, size, &record) != PayloadRecordKind::kRecord) {
    return TRUE;
  }
  char16_t path[kExtendedPathCapacity];
  if (record.nameLength == 0 ||
      !FormatExtendedPath(directory, record.name, record.nameLength, path)) {
    return TRUE;
  }
  // A missing file, or one that cannot be deleted, simply stays; the directory then stays too.
  DeleteFileW(reinterpret_cast<const wchar_t*>(path));
  return TRUE;
}

}  // namespace

void RemoveScratchLeftovers(const wchar_t* imagePath, const wchar_t* scratchDirectory) {
  const auto* directory = reinterpret_cast<const char16_t*>(scratchDirectory);
  char16_t directoryPath[kExtendedPathCapacity];
  if (!FormatExtendedPath(directory, nullptr, 0, directoryPath)) return;
  {
    const ModuleOwner image(LoadLibraryExW(imagePath, nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (image.get() == nullptr) return;
    EnumResourceNamesW(image.get(), RT_RCDATA, DeleteRecordFile,
                       reinterpret_cast<LONG_PTR>(directory));
  }
  // Removes only an empty directory: anything the run did not write keeps it, and its contents,
  // in place.
  RemoveDirectoryW(reinterpret_cast<const wchar_t*>(directoryPath));
}

}  // namespace exestub
