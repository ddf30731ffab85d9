// One owner for each kind of Win32 handle the bootstrap acquires. An owner holds the handle it is
// given, hands it out with get(), and releases it once, with its kind's release function, on
// Close() or when it is destroyed, unless it holds its kind's empty value. Owners are not copied.
// Header-only and free of the C run-time.
#pragma once
#include <windows.h>

namespace exestub {

template <typename Kind>
class HandleOwner {
 public:
  using Handle = typename Kind::Handle;

  explicit HandleOwner(Handle handle) : handle_(handle) {}
  ~HandleOwner() { Close(); }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;

  [[nodiscard]] Handle get() const { return handle_; }

  // Releases the handle now; safe to repeat.
  void Close() {
    if (handle_ != Kind::Empty()) Kind::Release(handle_);
    handle_ = Kind::Empty();
  }

 private:
  Handle handle_;
};

// A file from CreateFileW or CreateFileA: INVALID_HANDLE_VALUE when it failed.
struct FileHandleKind {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Release(Handle handle) { CloseHandle(handle); }
};

// A file mapping from CreateFileMappingW: null when it failed.
struct MappingHandleKind {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static void Release(Handle handle) { CloseHandle(handle); }
};

// A view from MapViewOfFile: null when it failed.
struct ViewHandleKind {
  using Handle = const void*;
  static Handle Empty() { return nullptr; }
  static void Release(Handle view) { UnmapViewOfFile(view); }
};

// A module from LoadLibraryExW: null when it failed.
struct ModuleHandleKind {
  using Handle = HMODULE;
  static Handle Empty() { return nullptr; }
  static void Release(Handle module) { FreeLibrary(module); }
};

using FileOwner = HandleOwner<FileHandleKind>;
using MappingOwner = HandleOwner<MappingHandleKind>;
using ViewOwner = HandleOwner<ViewHandleKind>;
using ModuleOwner = HandleOwner<ModuleHandleKind>;

}  // namespace exestub
