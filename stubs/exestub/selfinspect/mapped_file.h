// A read-only mapping of one whole file on disk, as plain bytes (not a loaded module).
#pragma once
#include <windows.h>

#include <cstdint>

#include "exestub/base/handle_owner_win.h"

namespace exestub {

// Always either empty (every field at its empty value) or open (file, mapping and view all set).
// Owns what it holds and releases it view first, then the mapping, then the file: the fields are
// declared in the opposite order, so their own destruction releases them in this order too.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Closes what is open, then opens `path` for reading (sharing reads only, so nobody writes to it
  // while it is mapped), takes its length with GetFileSize and maps the whole file. Returns true
  // when open. Returns false, empty, with the last error as the failed call set it, when the file
  // cannot be opened, its length cannot be read or is 4 GiB or more, or it cannot be mapped or
  // viewed (an empty file cannot be mapped).
  [[nodiscard]] bool Open(const wchar_t* path);

  // Releases the view, the mapping and the file, each once, and sets every field to its empty
  // value. Does nothing on an empty object, so calling it again is harmless. Keeps the last error.
  void Close();

  [[nodiscard]] bool IsOpen() const { return static_cast<bool>(file_); }
  // The file's first byte; null when empty.
  [[nodiscard]] const uint8_t* view() const { return static_cast<const uint8_t*>(view_.get()); }
  // The file's length when it was opened; 0 when empty. Every read through view() stays below it.
  [[nodiscard]] uint32_t length() const { return length_; }

 private:
  FileOwner file_;
  MappingOwner mapping_;
  ViewOwner view_;
  uint32_t length_ = 0;
};

}  // namespace exestub
