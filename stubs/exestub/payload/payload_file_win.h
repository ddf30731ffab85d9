// Writing one payload record as a new file of the current directory, the one way every kind of
// edition writes its files.
#pragma once
#include <windows.h>

#include "exestub/payload/created_files_win.h"
#include "exestub/payload/payload_record.h"

namespace exestub {

// Creates the file named by `record` in the current directory, new (CREATE_NEW: an entry of that
// name, whatever it is, a link or a hard link among them, is never opened or written through),
// normal attributes, with DELETE access and no sharing, records its handle in `files` and writes
// the record's data in one WriteFile. The handle stays open in `files`. Returns 0 on success, else
// the error, with the last error set to it:
//   - ERROR_INVALID_DATA: a name that IsPayloadName refuses (an empty name goes on to CreateFileA,
//     which refuses it with its own error); nothing is created;
//   - ERROR_NOT_ENOUGH_MEMORY: no room to record the handle; nothing is created;
//   - ERROR_FILE_EXISTS (80) or another error of CreateFileA: nothing is created;
//   - the error of WriteFile, or ERROR_WRITE_FAULT when it wrote fewer bytes than the data: the
//     partial file is deleted through its own handle and leaves the list.
[[nodiscard]] DWORD WritePayloadFile(const PayloadRecord& record, CreatedFiles* files);

}  // namespace exestub
