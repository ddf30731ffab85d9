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

struct HeldDirectory;

// Formats the scratch directory's path from `tempPath` and GetTickCount() into `scratchPath`,
// creates the directory (and any missing folder above it) with SHCreateDirectoryExW, binding
// SHELL32 on first use, and holds it at once in `held` (HoldEmptyDirectory): from then on until the
// run hands it over or removes it, nobody can rename, remove or replace it. On failure returns
// false with `scratchPath` empty, `held` empty and `*status` set, never 0:
//   161 when the name does not fit (nothing is created and the shell is not bound then);
//   the last error of the failed bind or creation: an entry of the same name that exists already is
//        such a failure and is left as it was;
//   HoldEmptyDirectory's status when what the creation left at the path is not a plain, empty
//        directory (another program replaced it by a link or put something in it at once): not
//        this run's to remove, it is left as it is.
// No retry.
[[nodiscard]] bool CreateScratchDirectory(const wchar_t* tempPath,
                                          wchar_t (&scratchPath)[kFormattedPathCapacity],
                                          HeldDirectory* held, StatusCode* status);

}  // namespace exestub
