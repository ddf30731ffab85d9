#include <windows.h>

#include "exestub/base/handle_owner_win.h"
#include "exestub/base/status_win.h"
#include "exestub/selfinspect/image_checksum.h"
#include "exestub/selfinspect/image_headers.h"

namespace exestub {

HResult ReadImageChecksum(const wchar_t* path, uint32_t* checksum) {
  // Each failure's HRESULT is taken before the owners release anything; they are destroyed in
  // reverse order of declaration, so the view goes before its mapping and the mapping before its
  // file.
  FileOwner file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_READONLY, nullptr));
  if (!file) return HResultFromLastError();
  // The low 32 bits of the size; a failure with no error of its own still fails (E_FAIL).
  const DWORD length = GetFileSize(file.get(), nullptr);
  if (length == INVALID_FILE_SIZE) return HResultFromLastError();
  MappingOwner mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return HResultFromLastError();
  ViewOwner view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, length));
  if (!view) return HResultFromLastError();
  const auto* bytes = static_cast<const uint8_t*>(view.get());
  return ReadStoredChecksum(bytes, length, checksum) ? kSOk : kEFail;
}

}  // namespace exestub
