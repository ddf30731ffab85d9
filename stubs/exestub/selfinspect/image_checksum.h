// The CheckSum field of an image file's PE optional header, read from the file on disk.
#pragma once
#include <cstdint>

#include "exestub/base/status.h"

namespace exestub {

// Maps the file at `path` read-only, checks its DOS and PE headers, and stores the CheckSum exactly
// as it lies in the file into `*checksum` (untouched on failure). Returns S_OK; E_FAIL for a
// malformed image; for a failed system call the HRESULT of its last error. Releases everything.
[[nodiscard]] HResult ReadImageChecksum(const wchar_t* path, uint32_t* checksum);

}  // namespace exestub
