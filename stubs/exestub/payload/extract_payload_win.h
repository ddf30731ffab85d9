// The pieces of the extraction that work on a loaded image's resources.
#pragma once
#include <windows.h>

#include <cstdint>

#include "exestub/payload/created_files_win.h"

namespace exestub {

// Where WritePayloadRecord leaves the reason it stopped the enumeration.
// EnumResourceNamesW replaces the thread's last error when a callback stops it
// (ERROR_RESOURCE_ENUM_USER_STOP from Vista on, 0 before), so the failing
// step's own error travels here instead.
// `files` receives the handle of every file the callback creates.
struct PayloadStop {
  bool stopped = false;
  DWORD error = 0;
  CreatedFiles* files = nullptr;
};

// The EnumResourceNamesW callback: writes the resource `name` of `type`, when it is a payload
// record, with WritePayloadFile into the current directory, the file's handle kept in the context's
// `files`. `context` is the address of a PayloadStop. Returns TRUE to go on: after writing a
// record, and for a resource that cannot be locked or does not start with the magic. Returns FALSE
// to stop, with `stopped` set and `error` the failing step's error: WritePayloadFile's, or
// ERROR_INVALID_DATA for a record shorter than its header or than the name and data it claims; no
// file is left of the failing record.
BOOL CALLBACK WritePayloadRecord(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context);

}  // namespace exestub
