// One owner for each kind of Win32 handle the bootstrap acquires. An owner holds the handle it is
// given and releases it once, with its kind's release function, on reset() or when it is
// destroyed, unless it holds its kind's empty value. It is moved, never copied: a move hands the
// handle over and leaves the source empty. Releasing keeps the thread's last error, so a caller
// reads the error of the call that failed even after its owners have closed what they held.
// Free of the C run-time.
#pragma once
#include <windows.h>

namespace exestub {

// The release functions of the owners: each keeps the thread's last error as it was before the
// call, which the release may overwrite. Out of line, so that each owner's release is one call.
void CloseHandleKeepingLastError(HANDLE handle);
void UnmapViewKeepingLastError(const void* view);
void FreeLibraryKeepingLastError(HMODULE module);
void FindCloseKeepingLastError(HANDLE search);

template <typename Kind>
class HandleOwner {
 public:
  using Handle = typename Kind::Handle;

  HandleOwner() = default;
  explicit HandleOwner(Handle handle) : handle_(handle) {}
  ~HandleOwner() { reset(); }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  HandleOwner(HandleOwner&& other) : handle_(other.release()) {}
  HandleOwner& operator=(HandleOwner&& other) {
    if (this != &other) reset(other.release());
    return *this;
  }

  // True when the owner holds a handle (anything but its kind's empty value).
  [[nodiscard]] explicit operator bool() const { return handle_ != Kind::Empty(); }
  [[nodiscard]] Handle get() const { return handle_; }

  // Gives up the handle without releasing it and returns it; the owner is empty afterwards.
  [[nodiscard]] Handle release() {
    const Handle handle = handle_;
    handle_ = Kind::Empty();
    return handle;
  }

  // Releases the handle held (if any), keeping the last error, and takes `handle`. reset() with no
  // argument empties the owner; safe to repeat.
  void reset(Handle handle = Kind::Empty()) {
    if (handle_ != Kind::Empty()) Kind::Release(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Kind::Empty();
};

// A file from CreateFileW or CreateFileA: INVALID_HANDLE_VALUE when it failed.
struct FileHandleKind {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Release(Handle handle) { CloseHandleKeepingLastError(handle); }
};

// A file mapping from CreateFileMappingW: null when it failed.
struct MappingHandleKind {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static void Release(Handle handle) { CloseHandleKeepingLastError(handle); }
};

// A view from MapViewOfFile: null when it failed.
struct ViewHandleKind {
  using Handle = const void*;
  static Handle Empty() { return nullptr; }
  static void Release(Handle view) { UnmapViewKeepingLastError(view); }
};

// A module from LoadLibraryExW: null when it failed.
struct ModuleHandleKind {
  using Handle = HMODULE;
  static Handle Empty() { return nullptr; }
  static void Release(Handle module) { FreeLibraryKeepingLastError(module); }
};

// A directory listing from FindFirstFileExW: INVALID_HANDLE_VALUE when it failed.
struct SearchHandleKind {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Release(Handle search) { FindCloseKeepingLastError(search); }
};

using FileOwner = HandleOwner<FileHandleKind>;
using MappingOwner = HandleOwner<MappingHandleKind>;
using ViewOwner = HandleOwner<ViewHandleKind>;
using ModuleOwner = HandleOwner<ModuleHandleKind>;
using SearchOwner = HandleOwner<SearchHandleKind>;

}  // namespace exestub
