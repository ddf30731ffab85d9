// Making a finished edition from a bare bootstrap: its whole resource section written here (the
// report's strings, the icon, the payload records), with no resource compiler and no linker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edition/payload_inputs.h"
#include "edition/report_strings.h"
#include "io/file_system.h"

namespace exestub::tool {

struct EditionSources {
  // The bootstrap to start from: a bare one (no resources), or an unsigned edition whose resources
  // are its last section, which are replaced.
  const uint8_t* stub = nullptr;
  size_t stubLength = 0;
  std::vector<PayloadFile> payload;  // as ExaminePayload gave them, the updater first
  ReportStrings strings;
  const uint8_t* icon = nullptr;  // an .ico file
  size_t iconLength = 0;
  // A compressed edition at this zstd level (1 to 22; payload_compression.h), or without it a raw
  // edition, one record per resource.
  std::optional<int> compressionLevel;
};

struct EditionSummary {
  uint64_t length = 0;
  size_t records = 0;
  size_t icons = 0;
  uint64_t decodedSize = 0;    // a compressed edition's records back to back
  uint64_t containerSize = 0;  // and its container, header and frame
};

// Writes the edition into `out`, a fresh output file with nothing written yet: the stub's headers
// and sections, then, on the next 4096-byte file offset, a new last section .rsrc holding RT_STRING
// block 459 (7330 the caption, 7331 the message, the other 14 empty), RT_ICON 1 to n and
// RT_GROUP_ICON 25491 from the .ico, and the payload records as RT_RCDATA 1000, 1001, ... with code
// page 1252 (the rest code page 0), all in language 0; then the CheckSum. The payload files are
// copied by the system, file to file, and never pass through memory. With `compressionLevel`,
// RT_RCDATA 1000 is instead the one container of all records (CompressPayload), and nothing else is
// RT_RCDATA. The finished file is checked
// as `verify` checks an image; the caller commits it only when this returns true.
// False with a one-line reason in `*error` when the caption or message is refused, the icon or the
// stub cannot be used, a payload file changed since it was examined, a write fails, or the finished
// image has a fault.
[[nodiscard]] bool BuildEdition(const EditionSources& sources, PendingFile* out,
                                EditionSummary* summary, std::string* error);

}  // namespace exestub::tool
