// Removing a failed run's scratch directory without touching anything the run did not write. The
// shell's deletion fails on a directory that holds a file path of 260 characters or more (a scratch
// directory near the length limit holding the payload); extended-length paths ("\\?\") reach such
// files. Under Wine the shell's recursive deletion is unsafe on anything but plain files: a
// subdirectory whose path reaches 260 characters makes it empty the process's current directory,
// and it follows a directory link and empties its target.
#pragma once
#include <cstddef>
#include <cstdint>

namespace exestub {

// "\\?\UNC\" (8 characters), a directory of at most 259, a backslash, a name of at most 259, and
// the terminator.
constexpr size_t kExtendedPathCapacity = 8 + 259 + 1 + 259 + 1;

// Writes the extended-length form of `directory`, followed by a backslash and `name` when
// `nameLength` is not 0, into `path`: "\\?\X:\..." for a drive path, "\\?\UNC\server\share\..."
// for "\\server\share\...". An extended-length path bypasses the platform's normalisation, so only
// paths that the normalisation would leave unchanged are accepted, and the result names exactly
// the entry the plain path names. Returns false, with `path` empty, for
//   - a directory that is null, empty, 260 characters or more, or neither form (relative, a bare
//     drive, "\\?\" or "\\.\" already, a slash anywhere, a control character);
//   - a drive root or share root, or any directory with an empty component, a component ending in
//     a dot or a blank ("." and ".." among them), a trailing backslash, or a component holding a
//     wildcard (* ? < > "), a pipe or a colon;
//   - a name (read as bytes, each widened as it stands) that IsPayloadName refuses.
[[nodiscard]] bool FormatExtendedPath(const char16_t* directory, const uint8_t* name,
                                      size_t nameLength, char16_t (&path)[kExtendedPathCapacity]);

// Removes a failed run's scratch directory, and of what it holds only what the run wrote. The run's
// own entries are the plain files (neither a directory nor a reparse point) named like one of the
// payload records of the image at `imagePath` (ASCII letter case ignored, as the file system
// matches names); anything else is foreign: a subdirectory, a link or junction (never followed), a
// file of any other name. When every entry is the run's own, the shell deletes the directory
// (RemoveScratchDirectory). When anything foreign is there, or the shell fails (a path of 260
// characters or more inside), the run's own files are deleted one by one through extended-length
// paths, everything foreign stays, and the directory is removed only when that left it empty. When
// the image cannot be loaded no entry counts as the run's own. Does nothing when
// `scratchDirectory` does not qualify for FormatExtendedPath, is not a directory or is itself a
// reparse point. Silent; the outcome is not reported.
void RemoveFailedRunDirectory(const wchar_t* imagePath, const wchar_t* scratchDirectory);

}  // namespace exestub
