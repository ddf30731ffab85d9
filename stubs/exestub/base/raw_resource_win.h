// The bytes of one resource of a loaded module, as the resource functions give them.
#pragma once
#include <windows.h>

#include <cstdint>

namespace exestub {

// The bytes of one resource, read-only, and their count in `size` (0 when not
// found). Finds the resource (FindResourceW: name before type), loads it and
// locks it; null when finding or loading fails, else what LockResource gives.
// Nothing is released: the bytes live until the module is freed.
[[nodiscard]] const uint8_t* LockRawResource(HMODULE module, LPCWSTR type, LPCWSTR name,
                                             DWORD* size);

}  // namespace exestub
