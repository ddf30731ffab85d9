// Removing a failed run's scratch directory, deleting only what the run created there: its files,
// known by their handles or file indexes, and then the directory, known by its own, when that left
// it empty. Nothing is deleted by name, and nothing another program put there, nor anything a link
// leads to, is ever opened for deletion. The extended-length paths reach a file whose path is 260
// characters or more, which Wine lets a relative name create.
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

class CreatedFiles;
struct HeldDirectory;

// Removes a failed run's scratch directory `scratchDirectory`, which the run holds in `held`, with
// the files the run created, `files`: while still held, each is deleted through its own handle;
// once handed over, each is opened again under its own name without following a link and deleted
// through that handle once a second listing proves the handle open on the file of its index
// (CreatedFiles::DeleteHandedOver). Then the directory is removed if it is still the one held and
// empty (RemoveHeldDirectory); anything else in it keeps it, and stays. Takes time in proportion
// to n log n for n files. Silent; the outcome is not reported.
void RemoveFailedRunDirectory(const wchar_t* scratchDirectory, CreatedFiles* files,
                              HeldDirectory* held);

}  // namespace exestub
