// Deleting a file or directory through a handle of its own, never by name: the entry deleted is the
// one the handle was opened on, whatever its name names meanwhile.
#pragma once
#include <windows.h>

namespace exestub {

// Marks the file or directory that `handle` (opened with DELETE access) is open on for deletion;
// it goes when the last handle to it is closed. A directory that is not empty is refused by the
// system (ERROR_DIR_NOT_EMPTY) and stays. Returns false, with the last error of the refusal, when
// it could not be marked.
[[nodiscard]] bool MarkForDeletion(HANDLE handle);

}  // namespace exestub
