// The pieces of the extraction that work on a loaded image's resources.
#pragma once
#include <windows.h>

#include <cstdint>

namespace exestub {

// Where WritePayloadRecord leaves the reason it stopped the enumeration.
// EnumResourceNamesW replaces the thread's last error when a callback stops it
// (ERROR_RESOURCE_ENUM_USER_STOP from Vista on, 0 before), so the failing
// step's own error travels here instead.
struct PayloadStop {
  bool stopped = false;
  DWORD error = 0;
};

// The EnumResourceNamesW callback: writes the resource `name` of `type`, when it is a payload
// record, as a file of the record's name in the current directory (created fresh, normal
// attributes, the data in one WriteFile straight from the image). `context` is the address of a
// PayloadStop. Returns TRUE to go on: after writing a record, and for a resource that cannot be
// locked or does not start with the magic. Returns FALSE to stop, with `stopped` set and `error`
// the failing step's error:
// clang-format off
//   - CreateFileA failed: its error; no file was made.
//   - WriteFile failed, or wrote fewer bytes than the data (then ERROR_WRITE_FAULT): the partial
//     file was closed and deleted.
//   - ERROR_INVALID_DATA: a record shorter than its header or than the name and data it claims, a
//     nameLength above 259, or a name that would land outside the current directory; no file was
//     made.
// clang-format on
BOOL CALLBACK WritePayloadRecord(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context);

}  // namespace exestub
