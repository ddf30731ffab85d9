// The compressed payload's step of the extraction. Which implementation a bootstrap has is chosen
// when it is linked: the compressed bootstrap links payload_container_run_win.cpp, which decodes
// the container with the zstd decoder; the raw one links payload_container_absent_win.cpp, which
// finds no container in any image, so the raw bootstrap carries no decoder.
#pragma once
#include <windows.h>

#include <cstdint>

#include "exestub/payload/created_files_win.h"

namespace exestub {

enum class ContainerRun : uint8_t {
  kNoContainer,  // no container resource: nothing was done, the records are resources
  kWritten,      // every record of the container was written
  kFailed,       // stopped: *error says why
};

// Looks in `image` (loaded as a data file) for the container: RT_RCDATA kContainerId beginning with
// the container magic. When there is one, decodes its frame into memory allocated once for its
// decoded size (refused above kMaxPayloadBytes), checks the checksum and every record (whole, and
// a name IsPayloadName accepts) before any file is written, then writes each record into the
// current directory with WritePayloadFile, recording the files in `files`, and releases the memory.
// kFailed sets *error to:
//   - ERROR_INVALID_DATA: a damaged header, a frame that does not decode to exactly the stated
//     size with its checksum, or a record that does not fit or whose name is refused; no file was
//     written;
//   - the error of VirtualAlloc (ERROR_NOT_ENOUGH_MEMORY) when the memory cannot be had;
//   - the error of WritePayloadFile for the first record it could not write; the records before it
//     stay written and in `files`.
[[nodiscard]] ContainerRun WritePayloadContainer(HMODULE image, CreatedFiles* files, DWORD* error);

}  // namespace exestub
