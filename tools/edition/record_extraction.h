// `exestub-tool extract`: the payload files of an image written into a directory on the host, as
// the bootstrap writes them on Windows.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edition/image_report.h"
#include "io/file_system.h"
#include "io/output_file.h"

namespace exestub::tool {

struct PlannedFile {
  std::string name;  // the file name: the record's name up to its first zero byte
  size_t dataOffset = 0;
  uint32_t dataSize = 0;
};

// The files the bootstrap would write for the image `report` describes, in its order: each
// RT_RCDATA name once (its neutral language, else its first), string names first, identifiers
// ascending, as the directory lists them; resources without the magic passed over. A later name
// that equals an earlier one but for ASCII case takes the earlier one's spelling, as a file system
// that ignores case keeps it. False with a one-line reason in `*error`, and no plan, where the
// bootstrap stops: a record that its resource cannot hold, data outside the file, a name that would
// leave the directory or is empty before its first zero byte.
// A compressed edition's records come from its container instead, all of them, or none when the
// container does not decode or its records do not run to its end.
[[nodiscard]] bool PlanExtraction(const ImageReport& report, std::vector<PlannedFile>* files,
                                  std::string* error);

// Where the planned files' dataOffset counts from: the decoded container of a compressed
// edition, else the image's own bytes at `view`.
[[nodiscard]] const uint8_t* PlannedBytes(const uint8_t* view, const ImageReport& report);

// Writes `files` (data read from `view`) into the folder `dir`. Each file is written whole under a
// fresh temporary name first; only when all are written are they renamed over their names, so that
// a file already there is either left as it was or replaced whole. Refuses, before writing
// anything, a name that CheckReplaceable refuses in `dir`: a folder or a symbolic link (nothing is
// written through a link), a file with other names, or one of `inputs` (the image being extracted,
// by identity, whatever it is called). On failure (false, reason in `*error`) removes the
// temporary files and the files it created, so that no part of the payload is left.
[[nodiscard]] bool WritePlannedFiles(const uint8_t* view, const Directory& dir,
                                     const std::vector<PlannedFile>& files, std::string* error,
                                     const std::vector<InputFile>& inputs = {});

}  // namespace exestub::tool
