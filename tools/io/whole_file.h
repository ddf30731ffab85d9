// Reading whole files, and replacing a file whole, for the tools that check or rewrite an image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_system.h"
#include "io/output_file.h"

namespace exestub::tool {

// Reads the regular file at `path` into `*bytes`. False with a one-line reason (naming the path and
// the system's error) in `*error` when it cannot be opened or read, or is not a regular file, or is
// 4 GiB or larger (refused before anything is read: no image or payload file can be that large).
// For small files (lists); images are read through MappedFile.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes,
                                 std::string* error);

// Replaces the file at `path` with `bytes` through an OutputFile (by its rules), with the
// permission bits of `modeFrom` (the old file itself when empty; `path` need not exist when another
// file gives the mode). On failure (false, reason in `*error`) the temporary file is removed and
// `path` is untouched.
[[nodiscard]] bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                                    std::string* error, const std::string& modeFrom = "");

}  // namespace exestub::tool
