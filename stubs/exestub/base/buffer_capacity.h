// Capacities of the path buffers the bootstrap reads and formats paths in, terminator included.
// Portable: the host build's tests see the same figures.
#pragma once
#include <cstdint>

namespace exestub {

// A path read from the system (GetModuleFileNameW, GetTempPathW, GetSystemDirectoryW,
// GetCurrentDirectoryW): MAX_PATH characters.
constexpr uint32_t kSystemPathCapacity = 260;
// A path the bootstrap formats is refused at this length or more: usable lengths 1 to 259, which
// leave room for the terminator in MAX_PATH.
constexpr uint32_t kPathLengthLimit = 260;
// The buffer a path is formatted into: one more than the limit, so that a result of the limit's
// length is still formatted whole (and refused) rather than failing inside the formatter.
constexpr uint32_t kFormattedPathCapacity = kPathLengthLimit + 1;
// A file name read from a payload record: at most 259 bytes and the terminator.
constexpr uint32_t kFileNameCapacity = 260;

}  // namespace exestub
