// Removing what the shell left of a failed run's scratch directory. The shell's deletion fails on a
// directory that holds a path of 260 characters or more (a scratch directory near the length limit
// holding the payload); extended-length paths ("\\?\") reach such files.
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
//     a dot or a blank ("." and ".." among them), or a trailing backslash;
//   - a name (read as bytes, each widened as it stands) longer than 259 bytes, or holding a byte
//     outside printable 7-bit ASCII, a backslash, a slash or a colon, or ending in a dot or a
//     blank.
[[nodiscard]] bool FormatExtendedPath(const char16_t* directory, const uint8_t* name,
                                      size_t nameLength, char16_t (&path)[kExtendedPathCapacity]);

// For a failed run whose scratch directory the shell could not remove: deletes, through
// extended-length paths, each file in `scratchDirectory` that is named by a payload record of the
// image at `imagePath` (the files the extraction wrote), then the directory itself, which the
// platform removes only when that left it empty. Touches nothing else: no other file, no
// subdirectory, nothing outside the directory; does nothing when the image cannot be loaded or a
// path does not qualify for FormatExtendedPath. Silent; the outcome is not reported.
void RemoveScratchLeftovers(const wchar_t* imagePath, const wchar_t* scratchDirectory);

}  // namespace exestub
