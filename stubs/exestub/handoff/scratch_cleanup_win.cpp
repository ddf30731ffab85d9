#include <windows.h>

#include "exestub/base/fold_char.h"
#include "exestub/base/handle_owner_win.h"
#include "exestub/base/raw_resource_win.h"
#include "exestub/handoff/directory_entries_win.h"
#include "exestub/handoff/scratch_cleanup.h"
#include "exestub/handoff/scratch_directory.h"
#include "exestub/payload/payload_record.h"

namespace exestub {
namespace {

// wchar_t and char16_t are both UTF-16 code units on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

// Record names are printable 7-bit ASCII, so a unit from 0x80 up never matches.
bool SameName(const wchar_t* entry, const uint8_t* name, size_t nameLength) {
  for (size_t i = 0; i < nameLength; ++i) {
    if (entry[i] == 0 || FoldAsciiChar(entry[i]) != FoldAsciiChar(name[i])) {
      return false;
    }
  }
  return entry[nameLength] == 0;
}

struct NameSearch {
  const wchar_t* entry;
  bool found;
};

BOOL CALLBACK MatchRecordName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  auto* search = reinterpret_cast<NameSearch*>(context);
  DWORD size = 0;
  const uint8_t* bytes = LockRawResource(module, type, name, &size);
  PayloadRecord record;
  if (bytes == nullptr || ReadPayloadRecord(bytes, size, &record) != PayloadRecordKind::kRecord) {
    return TRUE;
  }
  // A name the extraction refuses never became a file.
  if (!IsPayloadName(record.name, record.nameLength)) {
    return TRUE;
  }
  if (!SameName(search->entry, record.name, record.nameLength)) return TRUE;
  search->found = true;
  return FALSE;
}

struct Sweep {
  const ModuleOwner& image;  // empty: no entry is the run's own
  const char16_t* directory;
  bool foreign;  // set by the inspection
};

// The run wrote it: a plain file named like one of the image's payload records.
bool IsRunFile(const ModuleOwner& image, const WIN32_FIND_DATAW& entry) {
  if (!image || !IsPlainFile(entry)) return false;
  NameSearch search = {entry.cFileName, false};
  EnumResourceNamesW(image.get(), RT_RCDATA, MatchRecordName, reinterpret_cast<LONG_PTR>(&search));
  return search.found;
}

bool FindForeign(const WIN32_FIND_DATAW& entry, void* context) {
  auto* sweep = static_cast<Sweep*>(context);
  if (!IsRunFile(sweep->image, entry)) sweep->foreign = true;
  return !sweep->foreign;
}

bool DeleteRunFile(const WIN32_FIND_DATAW& entry, void* context) {
  auto* sweep = static_cast<Sweep*>(context);
  if (!IsRunFile(sweep->image, entry)) return true;
  // The entry's name passed the record name rule, so it fits and formats.
  char16_t path[kExtendedPathCapacity];
  uint8_t name[kPayloadMaxNameLength];
  size_t length = 0;
  while (entry.cFileName[length] != 0 && length < kPayloadMaxNameLength) {
    name[length] = static_cast<uint8_t>(entry.cFileName[length]);
    ++length;
  }
  // A file that cannot be deleted simply stays; the directory then stays too.
  if (FormatExtendedPath(sweep->directory, name, length, path)) {
    DeleteFileW(reinterpret_cast<const wchar_t*>(path));
  }
  return true;
}

}  // namespace

void RemoveFailedRunDirectory(const wchar_t* imagePath, const wchar_t* scratchDirectory) {
  const auto* directory = reinterpret_cast<const char16_t*>(scratchDirectory);
  char16_t directoryPath[kExtendedPathCapacity];
  if (!FormatExtendedPath(directory, nullptr, 0, directoryPath)) return;
  const auto* listed = reinterpret_cast<const wchar_t*>(directoryPath);

  // Without the image's records nothing is known to be the run's: only an empty directory goes.
  const ModuleOwner image(LoadLibraryExW(imagePath, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  Sweep sweep = {image, directory, false};
  if (!VisitDirectoryEntries(listed, FindForeign, &sweep)) return;
  if (!sweep.foreign && RemoveScratchDirectory(scratchDirectory)) return;

  if (!VisitDirectoryEntries(listed, DeleteRunFile, &sweep)) return;
  // Removes only an empty directory: anything the run did not write keeps it, and its contents,
  // in place.
  RemoveDirectoryW(listed);
}

}  // namespace exestub
