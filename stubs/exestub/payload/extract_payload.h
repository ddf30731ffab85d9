// Writing every payload record of an image file into a directory.
#pragma once
#include "exestub/status.h"

namespace exestub {

// Maps the image at `imagePath` as a data file and writes each RT_RCDATA
// resource that is a payload record into `targetDirectory`, one file per record
// under its name, in ascending identifier order. Returns S_OK when every
// RT_RCDATA resource was visited, otherwise a negative HRESULT made from the
// failing call's last error. Afterwards the process's current directory is what
// it was before, and the image is released; the files of records written before
// a failure stay, complete.
[[nodiscard]] HResult ExtractPayload(const wchar_t* imagePath, const wchar_t* targetDirectory);

}  // namespace exestub
