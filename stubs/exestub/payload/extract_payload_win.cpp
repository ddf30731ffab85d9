#include "exestub/payload/extract_payload_win.h"

#include "exestub/base/buffer_capacity.h"
#include "exestub/base/handle_owner_win.h"
#include "exestub/base/raw_resource_win.h"
#include "exestub/base/status_win.h"
#include "exestub/payload/extract_payload.h"
#include "exestub/payload/payload_container_run_win.h"
#include "exestub/payload/payload_file_win.h"
#include "exestub/payload/payload_record.h"

namespace exestub {
namespace {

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
  const DWORD error = WritePayloadFile(record, stop->files);
  if (error != 0) return Stop(stop, error);
  return TRUE;
}

HResult ExtractPayload(const wchar_t* imagePath, const wchar_t* targetDirectory,
                       CreatedFiles* files) {
  ModuleOwner image(LoadLibraryExW(imagePath, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!image) return HResultFromLastError();

  wchar_t saved[kSystemPathCapacity] = {};
  const DWORD savedLength = GetCurrentDirectoryW(kSystemPathCapacity, saved);
  if (savedLength == 0) return HResultFromLastError();
  // A longer directory was not stored, and could not be restored afterwards.
  if (savedLength >= kSystemPathCapacity) return HResultFromWin32Error(ERROR_FILENAME_EXCED_RANGE);
  if (!SetCurrentDirectoryW(targetDirectory)) return HResultFromLastError();
  CurrentDirectoryRestore restore(saved);

  // A compressed edition's container, in the bootstrap that links the decoder; the raw bootstrap
  // sees none and reads the records.
  DWORD containerError = 0;
  switch (WritePayloadContainer(image.get(), files, &containerError)) {
    case ContainerRun::kWritten:
      return kSOk;
    case ContainerRun::kFailed:
      return HResultFromWin32Error(static_cast<int32_t>(containerError));
    case ContainerRun::kNoContainer:
      break;
  }

  PayloadStop stop;
  stop.files = files;
  const BOOL finished = EnumResourceNamesW(image.get(), RT_RCDATA, WritePayloadRecord,
                                           reinterpret_cast<LONG_PTR>(&stop));
  // Read at once: the restore and the release below may change the last error.
  const HResult enumerationResult = finished ? kSOk : HResultFromLastError();
  if (stop.stopped) return HResultFromWin32Error(static_cast<int32_t>(stop.error));
  return enumerationResult;
}

}  // namespace exestub
