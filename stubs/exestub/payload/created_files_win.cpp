#include "exestub/payload/created_files_win.h"

#include "exestub/base/delete_by_handle_win.h"
#include "exestub/base/handle_owner_win.h"

namespace exestub {
namespace {

constexpr size_t kFirstCapacity = 32;
// Far above any handle count a process reaches, and small enough that the byte size of twice this
// many handles fits a size_t on a 32-bit system.
constexpr size_t kMaxCapacity = 1u << 24;

void DeleteAndClose(HANDLE file, size_t* refused) {
  const DWORD error = GetLastError();
  if (!MarkForDeletion(file) && refused != nullptr) ++*refused;
  CloseHandleKeepingLastError(file);
  SetLastError(error);
}

}  // namespace

CreatedFiles::~CreatedFiles() {
  CloseAll();
  if (handles_ != nullptr) HeapFree(GetProcessHeap(), 0, handles_);
}

bool CreatedFiles::Reserve() {
  if (count_ < capacity_) return true;
  const size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  void* grown = nullptr;
  if (capacity <= kMaxCapacity) {
    const size_t bytes = capacity * sizeof(HANDLE);
    grown = handles_ == nullptr ? HeapAlloc(GetProcessHeap(), 0, bytes)
                                : HeapReAlloc(GetProcessHeap(), 0, handles_, bytes);
  }
  // HeapAlloc sets no last error of its own on failure.
  if (grown == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  handles_ = static_cast<HANDLE*>(grown);
  capacity_ = capacity;
  return true;
}

void CreatedFiles::Add(HANDLE file) { handles_[count_++] = file; }

void CreatedFiles::DeleteNewest() {
  if (count_ == 0) return;
  DeleteAndClose(handles_[--count_], nullptr);
}

size_t CreatedFiles::DeleteAll() {
  size_t refused = 0;
  while (count_ > 0) DeleteAndClose(handles_[--count_], &refused);
  return refused;
}

void CreatedFiles::CloseAll() {
  while (count_ > 0) CloseHandleKeepingLastError(handles_[--count_]);
}

}  // namespace exestub
