/*
 * Goes from lookup through loading to a pointer to the resource's bytes; the size stays 0 until
 * loading has succeeded, so both early returns report 0.
 */
#include "exestub/base/raw_resource_win.h"

namespace exestub {

const uint8_t* LockRawResource(HMODULE module, LPCWSTR type, LPCWSTR name, DWORD* size) {
  *size = 0;
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return nullptr;
  *size = SizeofResource(module, found);
  return static_cast<const uint8_t*>(LockResource(loaded));
}

}  // namespace exestub
