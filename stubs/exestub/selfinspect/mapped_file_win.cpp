#include "exestub/selfinspect/mapped_file.h"

namespace exestub {

bool MappedFile::Open(const wchar_t* path) {
  Close();
  file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  const DWORD low = GetFileSize(file_, &high);
  if (low == INVALID_FILE_SIZE || high != 0) {
    // 0xFFFFFFFF bytes or more fit neither the 32-bit length nor a 32-bit process's address space;
    // GetFileSize then reports no error of its own.
    if (high != 0 || GetLastError() == NO_ERROR) SetLastError(ERROR_FILE_TOO_LARGE);
    Close();
    return false;
  }
  length_ = low;
  mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping_ == nullptr) {
    Close();
    return false;
  }
  view_ = static_cast<const uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
  if (view_ == nullptr) {
    Close();
    return false;
  }
  return true;
}

void MappedFile::Close() {
  // Runs on the failure paths of Open: the caller reads the error of the call that failed.
  const DWORD error = GetLastError();
  if (view_ != nullptr) {
    UnmapViewOfFile(view_);
    view_ = nullptr;
  }
  if (mapping_ != nullptr) {
    CloseHandle(mapping_);
    mapping_ = nullptr;
  }
  if (file_ != INVALID_HANDLE_VALUE) {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  length_ = 0;
  SetLastError(error);
}

}  // namespace exestub
