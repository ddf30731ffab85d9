#include "exestub/base/directory_entries_win.h"

namespace exestub {
namespace {

constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// Room for several entries; one entry with the longest name (255 characters) takes about 620 bytes.
constexpr DWORD kListingBufferSize = 4096;

bool IsDotEntry(const FILE_ID_BOTH_DIR_INFO& entry) {
  const DWORD length = entry.FileNameLength / sizeof(wchar_t);
  const wchar_t* name = entry.FileName;
  return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

}  // namespace

bool IsPlainFile(DWORD attributes) { return (attributes & kNotPlain) == 0; }

uint64_t FileIndexOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

bool VisitDirectoryEntries(HANDLE directory, EntryVisitor visit, void* context) {
  alignas(8) unsigned char buffer[kListingBufferSize];
  // The first call starts the listing over; the next ones go on where it stopped.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(directory, kind, buffer, sizeof buffer)) {
      return GetLastError() == ERROR_NO_MORE_FILES;
    }
    kind = FileIdBothDirectoryInfo;
    // Each entry's NextEntryOffset leads to the next one inside the buffer; 0 ends the batch.
    DWORD offset = 0;
    for (;;) {
      const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
      if (!IsDotEntry(entry) && !visit(entry, context)) return true;
      if (entry.NextEntryOffset == 0 || entry.NextEntryOffset >= sizeof buffer - offset) break;
      offset += entry.NextEntryOffset;
    }
  }
}

}  // namespace exestub
