#include "exestub/payload/extract_payload_win.h"

#include "exestub/base/buffer_capacity.h"
#include "exestub/base/handle_owner_win.h"
#include "exestub/base/raw_resource_win.h"
#include "exestub/base/status_win.h"
#include "exestub/payload/extract_payload.h"
#include "exestub/payload/payload_record.h"

namespace exestub {
namespace {

static_assert(kFileNameCapacity == kPayloadMaxNameLength + 1, "a record's name and a terminator");

// Puts the saved directory back when the extraction leaves, however it leaves.
class CurrentDirectoryRestore {
 public:
  explicit CurrentDirectoryRestore(const wchar_t* saved) : saved_(saved) {}
  ~CurrentDirectoryRestore() { SetCurrentDirectoryW(saved_); }
  CurrentDirectoryRestore(const CurrentDirectoryRestore&) = delete;
  CurrentDirectoryRestore& operator=(const CurrentDirectoryRestore&) = delete;

 private:
  const wchar_t* saved_;
};

BOOL Stop(PayloadStop* stop, DWORD error) {
  stop->stopped = true;
  stop->error = error;
  SetLastError(error);
  return FALSE;
}

// One synchronous WriteFile of the whole buffer; a success that wrote less is a
// failure too.
[[nodiscard]] bool WriteAll(HANDLE file, const uint8_t* data, DWORD size) {
  DWORD written = 0;
  if (!WriteFile(file, data, size, &written, nullptr)) return false;
  if (written != size) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

}  // namespace

BOOL CALLBACK WritePayloadRecord(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  auto* stop = reinterpret_cast<PayloadStop*>(context);
  DWORD size = 0;
  const uint8_t* bytes = LockRawResource(module, type, name, &size);
  if (bytes == nullptr) return TRUE;

  PayloadRecord record;
  switch (ReadPayloadRecord(bytes, size, &record)) {
    case PayloadRecordKind::kNotARecord:
      return TRUE;
    case PayloadRecordKind::kTruncated:
      return Stop(stop, ERROR_INVALID_DATA);
    case PayloadRecordKind::kRecord:
      break;
  }
  // A name the platform would rewrite or open as something else is refused, a nameLength above
  // 259 (no room for the terminator) among them; an empty name goes on to CreateFileA, which
  // refuses it with its own error.
  if (record.nameLength != 0 && !IsPayloadName(record.name, record.nameLength)) {
    return Stop(stop, ERROR_INVALID_DATA);
  }

  char fileName[kFileNameCapacity];
  for (uint16_t i = 0; i < record.nameLength; ++i) {
    fileName[i] = static_cast<char>(record.name[i]);
  }
  fileName[record.nameLength] = '\0';

  // Relative: the file lands in the current directory, which the extraction
  // made the target.
  FileOwner file(CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Stop(stop, GetLastError());
  if (!WriteAll(file.get(), record.data, record.dataSize)) {
    const DWORD error = GetLastError();
    file.reset();
    DeleteFileA(fileName);
    return Stop(stop, error);
  }
  return TRUE;
}

HResult ExtractPayload(const wchar_t* imagePath, const wchar_t* targetDirectory) {
  ModuleOwner image(LoadLibraryExW(imagePath, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!image) return HResultFromLastError();

  wchar_t saved[kSystemPathCapacity] = {};
  const DWORD savedLength = GetCurrentDirectoryW(kSystemPathCapacity, saved);
  if (savedLength == 0) return HResultFromLastError();
  // A longer directory was not stored, and could not be restored afterwards.
  if (savedLength >= kSystemPathCapacity) return HResultFromWin32Error(ERROR_FILENAME_EXCED_RANGE);
  if (!SetCurrentDirectoryW(targetDirectory)) return HResultFromLastError();
  CurrentDirectoryRestore restore(saved);

  PayloadStop stop;
  const BOOL finished = EnumResourceNamesW(image.get(), RT_RCDATA, WritePayloadRecord,
                                           reinterpret_cast<LONG_PTR>(&stop));
  // Read at once: the restore and the release below may change the last error.
  const HResult enumerationResult = finished ? kSOk : HResultFromLastError();
  if (stop.stopped) return HResultFromWin32Error(static_cast<int32_t>(stop.error));
  return enumerationResult;
}

}  // namespace exestub
