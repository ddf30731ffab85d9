// The files a run created, known by their handles: each stays open from its creation (with DELETE
// access and no sharing, so nothing else opens, renames or replaces it meanwhile) until the run
// hands the files over or deletes them. Deleting goes through those handles only, so nothing the
// run did not create is ever opened for deletion, whatever names the directory holds by then.
#pragma once
#include <windows.h>

#include <cstddef>

namespace exestub {

class CreatedFiles {
 public:
  CreatedFiles() = default;
  // Closes what is still held; the files stay.
  ~CreatedFiles();
  CreatedFiles(const CreatedFiles&) = delete;
  CreatedFiles& operator=(const CreatedFiles&) = delete;

  // Makes room for one more handle, so that a file once created is always recorded. Returns false,
  // with the last error ERROR_NOT_ENOUGH_MEMORY, when the heap has no room.
  [[nodiscard]] bool Reserve();

  // Takes over `file`, which the caller created; Reserve() must have succeeded since the last Add.
  void Add(HANDLE file);

  // Marks the newest file for deletion through its handle and closes it; nothing when the list is
  // empty. Keeps the last error. A file that cannot be marked stays.
  void DeleteNewest();

  // Marks every file for deletion through its own handle and closes it, each in one step, so the
  // whole list takes time in proportion to its length. Returns the number of files that could not
  // be marked (they stay). The list is empty afterwards. Keeps the last error.
  size_t DeleteAll();

  // Closes every handle: the files stay, free for others to open. The list is empty afterwards.
  void CloseAll();

  [[nodiscard]] size_t count() const { return count_; }

 private:
  HANDLE* handles_ = nullptr;  // from the process heap
  size_t count_ = 0;
  size_t capacity_ = 0;
};

}  // namespace exestub
