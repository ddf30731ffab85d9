// Writing every payload record of an image file into a directory.
#pragma once
#include "exestub/base/status.h"
#include "exestub/payload/created_files_win.h"

namespace exestub {

// Maps the image at `imagePath` as a data file and writes each RT_RCDATA resource that is a payload
// record into `targetDirectory`, one new file per record under its name (WritePayloadFile: created
// with CREATE_NEW, normal attributes, the time of writing), string-named resources first, then
// ascending identifiers; a resource that is no record is passed over. Every file created is
// recorded in `files` and stays open there, on success and after a failure alike: the caller hands
// them over (CloseAll) or deletes them (DeleteAll). Returns S_OK when every RT_RCDATA resource was
// visited. Otherwise a negative HRESULT, never S_OK (a last error of 0 gives E_FAIL):
//   - from the last error of LoadLibraryExW, GetCurrentDirectoryW, SetCurrentDirectoryW into the
//     target, or EnumResourceNamesW (no RT_RCDATA at all: ERROR_RESOURCE_TYPE_NOT_FOUND);
//   - from the error of the record's own failed creation or write (WritePayloadFile): 0x80070050
//     (ERROR_FILE_EXISTS) when an entry of the record's name is there already, which is never
//     opened; a write that reports fewer bytes than the data gives ERROR_WRITE_FAULT;
//   - 0x8007000D (ERROR_INVALID_DATA) for a record that is shorter than its header or than the name
//     and data it claims, whose nameLength is above 259, or whose name holds '\', '/' or ':' or is
//     "." or "..": it is never read past the resource nor written outside the target directory;
//   - 0x800700CE (ERROR_FILENAME_EXCED_RANGE) when the current directory is too long to be saved in
//     MAX_PATH characters, and so could not be restored.
// In the compressed bootstrap, an image that holds the container (a compressed edition) has its
// records written from the decoded container instead (WritePayloadContainer), and its failures
// come from there: ERROR_INVALID_DATA for a damaged container or a bad record, found before any
// file is written, or the allocation's error.
// Afterwards the process's current directory is what it was before, and the image is released.
// After a failure the files of the records written before it stay, complete and in `files`; the
// failing record leaves no file. Each record's data goes to its file in one WriteFile straight
// from the mapped image (from the decoded memory, for a container); besides that memory, released
// before the return, the only memory allocated is `files`' list of handles.
[[nodiscard]] HResult ExtractPayload(const wchar_t* imagePath, const wchar_t* targetDirectory,
                                     CreatedFiles* files);

}  // namespace exestub
