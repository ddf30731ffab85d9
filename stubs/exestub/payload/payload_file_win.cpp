#include "exestub/payload/payload_file_win.h"

#include "exestub/base/buffer_capacity.h"

namespace exestub {
namespace {

static_assert(kFileNameCapacity == kPayloadMaxNameLength + 1, "a record's name and a terminator");

DWORD Failed(DWORD error) {
  SetLastError(error);
  return error;
}

// One synchronous WriteFile of the whole buffer; a success that wrote less is a failure too.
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

DWORD WritePayloadFile(const PayloadRecord& record, CreatedFiles* files) {
  // A name the platform would rewrite or open as something else is refused, a nameLength above
  // 259 (no room for the terminator) among them.
  if (record.nameLength != 0 && !IsPayloadName(record.name, record.nameLength)) {
    return Failed(ERROR_INVALID_DATA);
  }
  char fileName[kFileNameCapacity];
  for (uint16_t i = 0; i < record.nameLength; ++i) fileName[i] = static_cast<char>(record.name[i]);
  fileName[record.nameLength] = '\0';

  if (!files->Reserve(record.nameLength)) return Failed(ERROR_NOT_ENOUGH_MEMORY);
  // Relative: the file lands in the current directory, which the caller made the target. DELETE
  // access lets the run delete it through this handle; no sharing keeps everyone else out until
  // the run closes it.
  const HANDLE file = CreateFileA(fileName, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  files->Add(file, record.name, record.nameLength);
  if (!WriteAll(file, record.data, record.dataSize)) {
    const DWORD error = GetLastError();
    files->DeleteNewest();
    return Failed(error);
  }
  return 0;
}

}  // namespace exestub
