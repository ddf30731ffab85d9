#include <windows.h>

#include "exestub/selfinspect/image_checksum.h"
#include "exestub/selfinspect/image_headers.h"
#include "exestub/status_win.h"

namespace exestub {
namespace {

// Owners of the three things a read acquires; destroyed in reverse order of declaration, so the
// view goes before its mapping and the mapping before its file.
class FileOwner {
 public:
  explicit FileOwner(HANDLE handle) : handle_(handle) {}
  FileOwner(const FileOwner&) = delete;
  FileOwner& operator=(const FileOwner&) = delete;
  ~FileOwner() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class MappingOwner {
 public:
  explicit MappingOwner(HANDLE handle) : handle_(handle) {}
  MappingOwner(const MappingOwner&) = delete;
  MappingOwner& operator=(const MappingOwner&) = delete;
  ~MappingOwner() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class ViewOwner {
 public:
  explicit ViewOwner(const void* view) : view_(view) {}
  ViewOwner(const ViewOwner&) = delete;
  ViewOwner& operator=(const ViewOwner&) = delete;
  ~ViewOwner() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
  }
  [[nodiscard]] const uint8_t* get() const { return static_cast<const uint8_t*>(view_); }

 private:
  const void* view_;
};

}  // namespace

HResult ReadImageChecksum(const wchar_t* path, uint32_t* checksum) {
  // Each failure's HRESULT is taken before the owners release anything.
  FileOwner file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_READONLY, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return HResultFromLastError();
  // The low 32 bits of the size; a failure with no error of its own still fails (E_FAIL).
  const DWORD length = GetFileSize(file.get(), nullptr);
  if (length == INVALID_FILE_SIZE) return HResultFromLastError();
  MappingOwner mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (mapping.get() == nullptr) return HResultFromLastError();
  ViewOwner view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, length));
  if (view.get() == nullptr) return HResultFromLastError();
  return ReadStoredChecksum(view.get(), length, checksum) ? kSOk : kEFail;
}

}  // namespace exestub
