// Writing every payload record of an image file into a directory.
#pragma once
#include "exestub/base/status.h"

namespace exestub {

// Maps the image at `imagePath` as a data file and writes each RT_RCDATA resource that is a payload
// record into `targetDirectory`, one file per record under its name (created fresh, normal
// attributes, the time of writing), string-named resources first, then ascending identifiers; a
// resource that is no record is passed over. Returns S_OK when every RT_RCDATA resource was
// visited. Otherwise a negative HRESULT, never S_OK (a last error of 0 gives E_FAIL):
//   - from the last error of LoadLibraryExW, GetCurrentDirectoryW, SetCurrentDirectoryW into the
//     target, or EnumResourceNamesW (no RT_RCDATA at all: ERROR_RESOURCE_TYPE_NOT_FOUND);
//   - from the error of the record's own failed CreateFileA or WriteFile (a write that reports
//     fewer bytes than the data gives ERROR_WRITE_FAULT), whatever the enumeration left behind;
//   - 0x8007000D (ERROR_INVALID_DATA) for a record that is shorter than its header or than the name
//     and data it claims, whose nameLength is above 259, or whose name holds '\', '/' or ':' or is
//     "." or "..": it is never read past the resource nor written outside the target directory;
//   - 0x800700CE (ERROR_FILENAME_EXCED_RANGE) when the current directory is too long to be saved in
//     MAX_PATH characters, and so could not be restored.
// Afterwards the process's current directory is what it was before, and the image is released.
// After a failure the files of the records written before it stay, complete; the failing record
// leaves no file. Allocates nothing: each record's data goes to its file in one WriteFile straight
// from the mapped image.
[[nodiscard]] HResult ExtractPayload(const wchar_t* imagePath, const wchar_t* targetDirectory);

}  // namespace exestub
