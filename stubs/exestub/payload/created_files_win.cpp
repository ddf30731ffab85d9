#include "exestub/payload/created_files_win.h"

#include "exestub/base/delete_by_handle_win.h"
#include "exestub/base/handle_owner_win.h"

namespace exestub {
namespace {

constexpr size_t kFirstCapacity = 32;
// Far above any handle count a process reaches, and small enough that the byte size of this many
// entries fits a size_t on a 32-bit system.
constexpr size_t kMaxCapacity = 1u << 24;

void DeleteAndClose(HANDLE file, size_t* refused) {
  const DWORD error = GetLastError();
  if (!MarkForDeletion(file) && refused != nullptr) ++*refused;
  CloseHandleKeepingLastError(file);
  SetLastError(error);
}

// Heapsort by index: no allocation, and n log n in the worst case.
template <typename Item>
void SiftDown(Item* items, size_t root, size_t count) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && items[child].index < items[child + 1].index) ++child;
    if (!(items[root].index < items[child].index)) return;
    const Item swapped = items[root];
    items[root] = items[child];
    items[child] = swapped;
    root = child;
  }
}

template <typename Item>
void SortByIndex(Item* items, size_t count) {
  for (size_t i = count / 2; i > 0; --i) SiftDown(items, i - 1, count);
  for (size_t end = count; end > 1; --end) {
    const Item largest = items[0];
    items[0] = items[end - 1];
    items[end - 1] = largest;
    SiftDown(items, 0, end - 1);
  }
}

}  // namespace

CreatedFiles::~CreatedFiles() {
  CloseAll();
  if (entries_ != nullptr) HeapFree(GetProcessHeap(), 0, entries_);
}

bool CreatedFiles::Reserve() {
  if (handedOver_) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (count_ < capacity_) return true;
  const size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  void* grown = nullptr;
  if (capacity <= kMaxCapacity) {
    const size_t bytes = capacity * sizeof(Entry);
    grown = entries_ == nullptr ? HeapAlloc(GetProcessHeap(), 0, bytes)
                                : HeapReAlloc(GetProcessHeap(), 0, entries_, bytes);
  }
  // HeapAlloc sets no last error of its own on failure.
  if (grown == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  entries_ = static_cast<Entry*>(grown);
  capacity_ = capacity;
  return true;
}

void CreatedFiles::Add(HANDLE file) { entries_[count_++] = {file, 0}; }

void CreatedFiles::DeleteNewest() {
  if (handedOver_ || count_ == 0) return;
  DeleteAndClose(entries_[--count_].handle, nullptr);
}

size_t CreatedFiles::DeleteAll() {
  size_t refused = 0;
  if (handedOver_) return 0;
  while (count_ > 0) DeleteAndClose(entries_[--count_].handle, &refused);
  return refused;
}

void CreatedFiles::CloseAll() {
  if (handedOver_) return;
  while (count_ > 0) CloseHandleKeepingLastError(entries_[--count_].handle);
}

void CreatedFiles::HandOver() {
  if (handedOver_) return;
  const DWORD error = GetLastError();
  size_t known = 0;
  for (size_t i = 0; i < count_; ++i) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(entries_[i].handle, &information)) {
      entries_[known].index =
          (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
      ++known;
    }
    CloseHandle(entries_[i].handle);
  }
  count_ = known;
  handedOver_ = true;
  SortByIndex(entries_, count_);
  SetLastError(error);
}

bool CreatedFiles::WasHandedOver(uint64_t fileIndex) const {
  if (!handedOver_) return false;
  size_t low = 0;
  size_t high = count_;  // the index, if known, lies in [low, high)
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (entries_[middle].index == fileIndex) return true;
    if (entries_[middle].index < fileIndex) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

}  // namespace exestub
