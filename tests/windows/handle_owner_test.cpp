// HandleOwner on real handles: events stand in for files (both are released with CloseHandle), and
// GetHandleInformation tells whether a handle is still open.
#include "exestub/base/handle_owner_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>

namespace exestub {
namespace {

HANDLE NewHandle() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

TEST(HandleOwner, TellsAnEmptyOwnerFromOneHoldingAHandle) {
  EXPECT_FALSE(FileOwner());
  EXPECT_FALSE(FileOwner(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(MappingOwner(nullptr));
  EXPECT_FALSE(ViewOwner(nullptr));
  EXPECT_FALSE(ModuleOwner(nullptr));
  EXPECT_FALSE(SearchOwner(INVALID_HANDLE_VALUE));
  const FileOwner owner(NewHandle());
  EXPECT_TRUE(owner);
}

TEST(HandleOwner, ReleasesOnceOnResetAndDestruction) {
  const HANDLE first = NewHandle();
  const HANDLE second = NewHandle();
  {
    FileOwner owner(first);
    owner.reset(second);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_TRUE(IsOpen(second));
    EXPECT_EQ(owner.get(), second);
  }
  EXPECT_FALSE(IsOpen(second));

  FileOwner owner(NewHandle());
  owner.reset();
  EXPECT_FALSE(owner);
  EXPECT_EQ(owner.get(), INVALID_HANDLE_VALUE);
  owner.reset();  // nothing held: nothing released
  EXPECT_FALSE(owner);
}

TEST(HandleOwner, ReleaseGivesTheHandleUpUnclosed) {
  const HANDLE handle = NewHandle();
  {
    FileOwner owner(handle);
    EXPECT_EQ(owner.release(), handle);
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(IsOpen(handle));
  CloseHandle(handle);
}

TEST(HandleOwner, MovesHandTheHandleOver) {
  const HANDLE first = NewHandle();
  const HANDLE second = NewHandle();
  FileOwner source(first);
  FileOwner moved(std::move(source));
  EXPECT_FALSE(source);
  EXPECT_EQ(moved.get(), first);
  EXPECT_TRUE(IsOpen(first));

  // Assignment releases what the target held and takes the source's handle.
  FileOwner target(second);
  target = std::move(moved);
  EXPECT_FALSE(moved);
  EXPECT_FALSE(IsOpen(second));
  EXPECT_EQ(target.get(), first);
  EXPECT_TRUE(IsOpen(first));

  FileOwner& self = target;
  target = std::move(self);
  EXPECT_EQ(target.get(), first);
  EXPECT_TRUE(IsOpen(first));

  target.reset();
  EXPECT_FALSE(IsOpen(first));
}

TEST(HandleOwner, ReleasingKeepsTheLastError) {
  // A release that fails sets an error of its own (CloseHandle of a closed handle gives
  // ERROR_INVALID_HANDLE); the owner gives the caller's error back.
  const HANDLE closed = NewHandle();
  CloseHandle(closed);
  {
    FileOwner owner(closed);
    SetLastError(ERROR_ACCESS_DENIED);
    owner.reset();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  {
    FileOwner owner(NewHandle());
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A view, a module and a directory search too: the release functions differ, the rule does not.
  const HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  {
    ViewOwner view(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(view);
    SetLastError(ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(mapping);
  {
    ModuleOwner module(LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(module);
    SetLastError(ERROR_BAD_PATHNAME);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  {
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    WIN32_FIND_DATAW entry;
    SearchOwner search(FindFirstFileW((std::wstring(system) + L"\\*").c_str(), &entry));
    ASSERT_TRUE(search);
    SetLastError(ERROR_NO_MORE_FILES);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
}

}  // namespace
}  // namespace exestub
