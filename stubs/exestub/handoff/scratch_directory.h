// The scratch directory: a fresh directory per run, the temp folder plus "bis" plus the tick count.
#pragma once
#include <cstdint>

#include "exestub/base/buffer_capacity.h"
#include "exestub/base/status.h"

namespace exestub {

// Formats `tempPath` (which ends in its own backslash), "bis" and `tick` in lower-case hexadecimal
// without leading zeros into `scratchPath`, nothing between them. Returns false, with `scratchPath`
// empty, when the result is empty or 260 characters or more.
[[nodiscard]] bool FormatScratchDirectoryPath(const wchar_t* tempPath, uint32_t tick,
                                              wchar_t (&scratchPath)[kFormattedPathCapacity]);

// Formats the scratch directory's path from `tempPath` and GetTickCount() into `scratchPath` and
// creates the directory (and any missing folder above it) with SHCreateDirectoryExW, binding
// SHELL32 on first use. On failure returns false with `scratchPath` empty and `*status` set: 161
// when the name does not fit (nothing is created and the shell is not bound then), otherwise the
// last error of the failed bind or creation, never 0. An entry of the same name that exists already
// is such a failure and is left as it was; nothing was created by this run after any failure. No
// retry.
[[nodiscard]] bool CreateScratchDirectory(const wchar_t* tempPath,
                                          wchar_t (&scratchPath)[kFormattedPathCapacity],
                                          StatusCode* status);

// Deletes the directory and the plain files in it with one SHFileOperationW call: silently,
// permanently, without any window. Refuses (false, before any shell call or bind) everything that
// is not the full path of a directory below a root, as FormatExtendedPath judges it: null, empty,
// 260 characters or more, relative, a bare drive ("Z:"), a root ("C:\", "\\server\share"), a
// trailing backslash, "." or ".." or an empty component, a wildcard (* ? < > "), a pipe or a colon
// after the drive. Refuses as well, without a shell call, a path that is not a directory, is itself
// a reparse point, or holds anything but plain files: under Wine the shell's recursive deletion
// follows a directory link into its target, and on a subdirectory whose path reaches 260
// characters it deletes the process's current directory's contents instead. Returns true when the
// shell reports the deletion done; false when it fails or SHELL32 cannot be bound, leaving in place
// whatever the shell did not delete.
bool RemoveScratchDirectory(const wchar_t* path);

}  // namespace exestub
