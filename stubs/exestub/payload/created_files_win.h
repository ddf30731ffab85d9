// The files a run created, known by their identity: each stays open from its creation (with DELETE
// access and no sharing, so nothing else opens, renames or replaces it meanwhile) until the run
// hands the files over or deletes them. Deleting goes through those handles, so nothing the run did
// not create is ever opened for deletion, whatever names the directory holds by then. Once handed
// over (closed for the updater to open), each file is still known by its file index, read from
// one listing of the directory while the files were still held: no other program could rename,
// replace or delete them then, so the entry under each of their names was that very file.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace exestub {

class CreatedFiles {
 public:
  CreatedFiles() = default;
  // Closes what is still held; the files stay.
  ~CreatedFiles();
  CreatedFiles(const CreatedFiles&) = delete;
  CreatedFiles& operator=(const CreatedFiles&) = delete;

  // Makes room for one more file of a name of `nameLength` bytes, so that a file once created is
  // always recorded. Returns false, with the last error ERROR_NOT_ENOUGH_MEMORY, when the heap has
  // no room or the files were handed over.
  [[nodiscard]] bool Reserve(size_t nameLength);

  // Takes over `file`, which the caller created under the name `name` (`nameLength` bytes of 7-bit
  // ASCII, as given to Reserve) in the directory of the other files; Reserve() must have succeeded
  // since the last Add.
  void Add(HANDLE file, const uint8_t* name, size_t nameLength);

  // Marks the newest held file for deletion through its handle and closes it; nothing when none is
  // held. Keeps the last error. A file that cannot be marked stays.
  void DeleteNewest();

  // Marks every held file for deletion through its own handle and closes it, each in one step, so
  // the whole list takes time in proportion to its length. Returns the number of files that could
  // not be marked (they stay). Nothing is held afterwards. Does nothing after HandOver(). Keeps the
  // last error.
  size_t DeleteAll();

  // Closes every held handle: the files stay, free for others to open, and are forgotten.
  void CloseAll();

  // Lists the files' directory through `listing` (a handle open on it with FILE_LIST_DIRECTORY,
  // not listed before) to read each held file's file index from the entry of its name, closes
  // every handle and keeps the indexes, sorted, for WasHandedOver: the files stay, free for others
  // to open (the updater and the shell), and are still known. A file whose entry is not found (or
  // every file, when `listing` is INVALID_HANDLE_VALUE or cannot be listed) is forgotten. One
  // listing and a sort: n log n for n files. Keeps the last error.
  void HandOver(HANDLE listing);

  // Opens the entry `name` (`length` UTF-16 units) of the files' directory without following a
  // link, with DELETE access and no sharing; INVALID_HANDLE_VALUE when it cannot.
  using FileOpener = HANDLE (*)(const wchar_t* name, size_t length, void* context);

  // After HandOver(), deletes the handed-over files still in the directory and nothing else. In a
  // first listing (through `first`), each entry that shows a handed-over file's index under that
  // file's own name is opened by that name with `open`, and held. In a second listing (through
  // `second`, begun once all are held, when none of those names can be renamed or replaced), an
  // entry that still shows the same index under the same name proves the handle held for it open
  // on that very file, which is then deleted through it. Every other handle is closed untouched.
  // Both handles are open on the directory and were not listed before. Two listings, n opens and
  // n log n look-ups. Returns the number of files deleted. Keeps the last error.
  size_t DeleteHandedOver(HANDLE first, HANDLE second, FileOpener open, void* context);

  [[nodiscard]] bool handedOver() const { return handedOver_; }

  // True when a file of index `fileIndex` (as GetFileInformationByHandle and a directory listing's
  // FileId report it) was handed
  // over, in time logarithmic in the number of files.
  [[nodiscard]] bool WasHandedOver(uint64_t fileIndex) const;

  // Files held, or handed over and known.
  [[nodiscard]] size_t count() const { return count_; }

 private:
  struct Entry {
    HANDLE handle;        // while held
    uint64_t index;       // once found in the listing
    uint32_t nameOffset;  // into names_
    uint16_t nameLength;
    bool found;
  };
  // The held entry named `name` (`length` UTF-16 units), or null; the entries are sorted by name.
  Entry* FindByName(const wchar_t* name, size_t length);
  // The position of the handed-over entry of index `fileIndex`, or count_.
  size_t PositionOf(uint64_t fileIndex) const;
  // The position of the handed-over entry whose index and name `entry` of a listing shows, or
  // count_.
  size_t OwnEntry(const FILE_ID_BOTH_DIR_INFO& entry) const;
  // Room for one more entry, and for `nameLength` more bytes of names.
  bool GrowEntries();
  bool GrowNames(size_t nameLength);

  Entry* entries_ = nullptr;  // from the process heap
  size_t count_ = 0;
  size_t capacity_ = 0;
  uint8_t* names_ = nullptr;  // every name, back to back, from the process heap
  size_t namesSize_ = 0;
  size_t namesCapacity_ = 0;
  bool handedOver_ = false;
};

}  // namespace exestub
