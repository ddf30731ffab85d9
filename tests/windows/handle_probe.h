// Telling whether a call left a handle open. GetProcessHandleCount gives 0 under Wine, so a
// snapshot also holds the value the next new handle gets: Wine hands out the lowest free slot, so a
// handle left open shifts it.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

namespace exestub::test {

struct HandleSnapshot {
  DWORD count = 0;
  HANDLE next = nullptr;
  bool operator==(const HandleSnapshot& other) const {
    return count == other.count && next == other.next;
  }
};

inline HandleSnapshot TakeHandleSnapshot() {
  // The first SCOPED_TRACE of a thread makes a lasting handle of its own (the threads library's
  // record of the thread): make it before the first snapshot, not between two.
  { SCOPED_TRACE("handle snapshot"); }
  HandleSnapshot snapshot;
  GetProcessHandleCount(GetCurrentProcess(), &snapshot.count);
  snapshot.next = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(snapshot.next);
  return snapshot;
}

}  // namespace exestub::test
