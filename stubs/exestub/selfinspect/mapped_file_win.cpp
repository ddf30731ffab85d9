#include "exestub/selfinspect/mapped_file.h"

namespace exestub {

// Out of line: one copy of the owners' releases, not one in every function that maps a file.
MappedFile::~MappedFile() = default;

bool MappedFile::Open(const wchar_t* path) {
  Close();
  file_.reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_) return false;
  DWORD high = 0;
  const DWORD low = GetFileSize(file_.get(), &high);
  if (low == INVALID_FILE_SIZE || high != 0) {
    // 0xFFFFFFFF bytes or more fit neither the 32-bit length nor a 32-bit process's address space;
    // GetFileSize then reports no error of its own.
    if (high != 0 || GetLastError() == NO_ERROR) SetLastError(ERROR_FILE_TOO_LARGE);
    Close();
    return false;
  }
  length_ = low;
  mapping_.reset(CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping_) {
    Close();
    return false;
  }
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view_) {
    Close();
    return false;
  }
  return true;
}

void MappedFile::Close() {
  // The owners keep the last error: on the failure paths of Open the caller reads the error of the
  // call that failed.
  view_.reset();
  mapping_.reset();
  file_.reset();
  length_ = 0;
}

}  // namespace exestub
