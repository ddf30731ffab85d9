/*
 * Records the files a run creates and later deletes just those, in two stages divided by
 * handedOver_. In the first, each entry owns an open handle: Reserve makes room, Add records, and
 * DeleteNewest, DeleteAll or CloseAll end entries through their handles. HandOver matches the
 * entries by name against a directory listing, closes the handles and keeps the file indexes
 * instead. After that WasHandedOver and DeleteHandedOver recognise files by index, and the first
 * stage's methods do nothing or refuse.
 */
#include "exestub/payload/created_files_win.h"

#include "exestub/base/delete_by_handle_win.h"
#include "exestub/base/directory_entries_win.h"
#include "exestub/base/handle_owner_win.h"

namespace exestub {
namespace {

constexpr size_t kFirstCapacity = 32;
constexpr size_t kFirstNamesCapacity = 1024;
// Far above any handle count a process reaches, and small enough that the byte size of this many
// entries, or names of 259 bytes each, fits a size_t on a 32-bit system.
constexpr size_t kMaxCapacity = 1u << 22;
constexpr size_t kMaxNamesCapacity = 1u << 30;
// A payload name is at most 259 bytes; nothing longer is ever recorded.
constexpr size_t kPayloadNameRoom = 259;

// Puts back the last error it found, so that cleaning up after a failure does not hide the
// failure's cause. A file that cannot be marked is closed all the same.
void DeleteAndClose(HANDLE file, size_t* refused) {
  const DWORD error = GetLastError();
  if (!MarkForDeletion(file) && refused != nullptr) ++*refused;
  CloseHandleKeepingLastError(file);
  SetLastError(error);
}

// Grows `*block` to `capacity` bytes on the process heap; false when the heap has no room.
bool Grow(void** block, size_t capacity) {
  void* grown = *block == nullptr ? HeapAlloc(GetProcessHeap(), 0, capacity)
                                  : HeapReAlloc(GetProcessHeap(), 0, *block, capacity);
  // A failed HeapReAlloc leaves the old block valid, so *block stays untouched and the list
  // remains usable.
  if (grown == nullptr) return false;
  *block = grown;
  return true;
}

// Heapsort: no allocation, and n log n in the worst case.
template <typename Item, typename Less>
void SiftDown(Item* items, size_t root, size_t count, const Less& less) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && less(items[child], items[child + 1])) ++child;
    if (!less(items[root], items[child])) return;
    const Item swapped = items[root];
    items[root] = items[child];
    items[child] = swapped;
    root = child;
  }
}

template <typename Item, typename Less>
void HeapSort(Item* items, size_t count, const Less& less) {
  // Builds the heap from the last parent back to the root: with 5 items it sifts positions 1, then
  // 0. The second loop moves the largest item behind the shrinking heap.
  for (size_t i = count / 2; i > 0; --i) SiftDown(items, i - 1, count, less);
  for (size_t end = count; end > 1; --end) {
    const Item largest = items[0];
    items[0] = items[end - 1];
    items[end - 1] = largest;
    SiftDown(items, 0, end - 1, less);
  }
}

// Orders names unit by unit (the run's are 7-bit ASCII, compared as UTF-16 units), a prefix first.
template <typename A, typename B>
int CompareNames(const A* a, size_t aLength, const B* b, size_t bLength) {
  const size_t common = aLength < bLength ? aLength : bLength;
  for (size_t i = 0; i < common; ++i) {
    // Widening lets a stored byte meet a UTF-16 unit by value, 0x41 equal to 0x0041. Case counts,
    // so a.dll and A.dll differ.
    const uint32_t x = static_cast<uint32_t>(a[i]);
    const uint32_t y = static_cast<uint32_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

}  // namespace

// Closes what is still open without marking anything for deletion. CloseAll reads entries_, so it
// has to run before the block is freed.
CreatedFiles::~CreatedFiles() {
  CloseAll();
  if (entries_ != nullptr) HeapFree(GetProcessHeap(), 0, entries_);
  if (names_ != nullptr) HeapFree(GetProcessHeap(), 0, names_);
}

// Does all the allocating for the next Add, which therefore cannot fail. If only the entries grow,
// the list merely has spare room.
bool CreatedFiles::Reserve(size_t nameLength) {
  if (!handedOver_ && nameLength <= kPayloadNameRoom && GrowEntries() && GrowNames(nameLength)) {
    return true;
  }
  // HeapAlloc sets no last error of its own on failure.
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return false;
}

bool CreatedFiles::GrowEntries() {
  if (count_ < capacity_) return true;
  const size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  void* block = entries_;
  if (capacity > kMaxCapacity || !Grow(&block, capacity * sizeof(Entry))) return false;
  entries_ = static_cast<Entry*>(block);
  capacity_ = capacity;
  return true;
}

bool CreatedFiles::GrowNames(size_t nameLength) {
  // With 1000 of 1024 bytes used, 24 are free, so a name of 30 bytes doubles the buffer to 2048.
  if (nameLength <= namesCapacity_ - namesSize_) return true;
  // Both stay at most kMaxNamesCapacity and a name is short, so neither the doubling nor the
  // subtraction wraps.
  size_t capacity = namesCapacity_ == 0 ? kFirstNamesCapacity : namesCapacity_;
  while (capacity - namesSize_ < nameLength) capacity *= 2;
  void* block = names_;
  if (capacity > kMaxNamesCapacity || !Grow(&block, capacity)) return false;
  names_ = static_cast<uint8_t*>(block);
  namesCapacity_ = capacity;
  return true;
}

// Takes over `file`, and needs a successful Reserve for this length first, as nothing is
// bounds-checked here. The name is kept as an offset, not a pointer, because growing can move the
// buffer.
void CreatedFiles::Add(HANDLE file, const uint8_t* name, size_t nameLength) {
  for (size_t i = 0; i < nameLength; ++i) names_[namesSize_ + i] = name[i];
  entries_[count_++] = {file, 0, static_cast<uint32_t>(namesSize_),
                        static_cast<uint16_t>(nameLength), false};
  namesSize_ += nameLength;
}

void CreatedFiles::DeleteNewest() {
  if (handedOver_ || count_ == 0) return;
  --count_;
  // Names lie end to end in the order added, so the newest one's offset is the size before it was
  // added.
  namesSize_ = entries_[count_].nameOffset;
  DeleteAndClose(entries_[count_].handle, nullptr);
}

// Returns how many files could not be marked; those leave the list too. After the hand-over it
// returns 0 without trying.
size_t CreatedFiles::DeleteAll() {
  size_t refused = 0;
  if (handedOver_) return 0;
  while (count_ > 0) DeleteAndClose(entries_[--count_].handle, &refused);
  namesSize_ = 0;
  return refused;
}

void CreatedFiles::CloseAll() {
  // HandOver has closed these handles; their values may since belong to other objects, so they
  // must not be closed again.
  if (handedOver_) return;
  while (count_ > 0) CloseHandleKeepingLastError(entries_[--count_].handle);
  namesSize_ = 0;
}

// Works only while the entries are sorted by name, which holds between the two sorts in HandOver.
CreatedFiles::Entry* CreatedFiles::FindByName(const wchar_t* name, size_t length) {
  size_t low = 0;
  size_t high = count_;  // the entry, if there, lies in [low, high)
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    Entry& entry = entries_[middle];
    const int order = CompareNames(names_ + entry.nameOffset, entry.nameLength, name, length);
    if (order == 0) return &entry;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

// The indexes are read while the handles are still open. Without a valid listing no entry gets an
// index, and all are forgotten.
void CreatedFiles::HandOver(HANDLE listing) {
  if (handedOver_) return;
  const DWORD error = GetLastError();
  const uint8_t* names = names_;
  HeapSort(entries_, count_, [names](const Entry& a, const Entry& b) {
    return CompareNames(names + a.nameOffset, a.nameLength, names + b.nameOffset, b.nameLength) < 0;
  });
  if (listing != INVALID_HANDLE_VALUE) {
    static_cast<void>(VisitDirectoryEntries(
        listing,
        [](const FILE_ID_BOTH_DIR_INFO& entry, void* context) {
          auto* files = static_cast<CreatedFiles*>(context);
          if (!IsPlainFile(entry.FileAttributes)) return true;
          // FileNameLength counts bytes: 18 bytes are 9 characters.
          Entry* found = files->FindByName(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
          if (found != nullptr) {
            found->index = static_cast<uint64_t>(entry.FileId.QuadPart);
            found->found = true;
          }
          return true;
        },
        this));
  }
  // Closes every handle but keeps only entries with an index, packed to the front. If the first
  // and third of three were found, the third moves to position 1 and count_ becomes 2.
  size_t known = 0;
  for (size_t i = 0; i < count_; ++i) {
    CloseHandle(entries_[i].handle);
    if (entries_[i].found) entries_[known++] = entries_[i];
  }
  count_ = known;
  handedOver_ = true;
  // PositionOf searches by index, so the order by name has to give way.
  HeapSort(entries_, count_, [](const Entry& a, const Entry& b) { return a.index < b.index; });
  SetLastError(error);
}

// count_ stands for "not known", as real positions lie below it. Before the hand-over the entries
// have no indexes to search.
size_t CreatedFiles::PositionOf(uint64_t fileIndex) const {
  if (!handedOver_) return count_;
  size_t low = 0;
  size_t high = count_;  // the index, if known, lies in [low, high)
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (entries_[middle].index == fileIndex) return middle;
    if (entries_[middle].index < fileIndex) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return count_;
}

bool CreatedFiles::WasHandedOver(uint64_t fileIndex) const {
  return PositionOf(fileIndex) != count_;
}

// Index and name must both match: a file system may reuse an index, and a hard link shares it
// under another name.
size_t CreatedFiles::OwnEntry(const FILE_ID_BOTH_DIR_INFO& entry) const {
  if (!IsPlainFile(entry.FileAttributes)) return count_;
  const size_t position = PositionOf(static_cast<uint64_t>(entry.FileId.QuadPart));
  if (position == count_) return count_;
  const Entry& own = entries_[position];
  const size_t length = entry.FileNameLength / sizeof(wchar_t);
  const bool named =
      CompareNames(names_ + own.nameOffset, own.nameLength, entry.FileName, length) == 0;
  return named ? position : count_;
}

// Opening goes by name, and the name may have passed to another file since the first listing. So
// the second listing runs with the handles open and must show the recorded index again. If index 7
// was recorded but the name now leads to index 9, found stays false and the handle is closed
// without deletion.
size_t CreatedFiles::DeleteHandedOver(HANDLE first, HANDLE second, FileOpener open, void* context) {
  if (!handedOver_) return 0;
  const DWORD error = GetLastError();
  // HandOver left closed handle values and found set to true; unless cleared, they would pass for
  // open files already confirmed.
  for (size_t i = 0; i < count_; ++i) {
    entries_[i].handle = INVALID_HANDLE_VALUE;
    entries_[i].found = false;
  }
  struct Pass {
    CreatedFiles* files;
    FileOpener open;
    void* context;
  } pass = {this, open, context};
  static_cast<void>(VisitDirectoryEntries(
      first,
      [](const FILE_ID_BOTH_DIR_INFO& entry, void* data) {
        auto* pass = static_cast<Pass*>(data);
        const size_t position = pass->files->OwnEntry(entry);
        if (position == pass->files->count_) return true;
        Entry& held = pass->files->entries_[position];
        // A file listed twice is opened once, so no earlier handle is overwritten and lost.
        if (held.handle == INVALID_HANDLE_VALUE) {
          held.handle =
              pass->open(entry.FileName, entry.FileNameLength / sizeof(wchar_t), pass->context);
        }
        return true;
      },
      &pass));
  static_cast<void>(VisitDirectoryEntries(
      second,
      [](const FILE_ID_BOTH_DIR_INFO& entry, void* data) {
        auto* pass = static_cast<Pass*>(data);
        const size_t position = pass->files->OwnEntry(entry);
        if (position != pass->files->count_) pass->files->entries_[position].found = true;
        return true;
      },
      &pass));
  size_t deleted = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (entries_[i].handle == INVALID_HANDLE_VALUE) continue;
    // Needs both an open handle and the second listing's confirmation; a handle lacking it is only
    // closed.
    if (entries_[i].found && MarkForDeletion(entries_[i].handle)) ++deleted;
    CloseHandle(entries_[i].handle);
    entries_[i].handle = INVALID_HANDLE_VALUE;
  }
  SetLastError(error);
  return deleted;
}

}  // namespace exestub
