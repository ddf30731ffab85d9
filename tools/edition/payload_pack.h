// `pack`'s record files: the payload as one record file per payload file and a resource script
// fragment that lists them, for an edition built with a resource compiler and a linker of its own
// (`build` writes the records into the image itself and needs none of this).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edition/payload_inputs.h"

namespace exestub::tool {

// The name of the resource script fragment that PackPayload writes into its
// output directory.
constexpr char kPayloadFragmentName[] = "payload.rc";

// Writes, for paths[i], the record file "<1000 + i>.rec" into a fresh generation folder
// "records-XXXXXXXX" of `outputDir` (created when missing), and the fragment payload.rc that
// places them as RT_RCDATA 1000, 1001, ... in language 0, naming each record file by its absolute
// path. The fragment replaces the previous one in one rename; the generation the replaced fragment
// named stays until the next pack (for a reader that has just read it), older ones go. One pack at
// a time in a folder: a second waits on a lock file. Refuses, before anything is written, what
// ExaminePayload refuses. Returns false with `error` naming the file and the broken rule; a failure
// while writing removes what this call wrote and leaves the previous output as it was.
[[nodiscard]] bool PackPayload(const std::vector<std::string>& paths, const std::string& outputDir,
                               std::optional<uint64_t> fixedFileTime, std::string* error);

}  // namespace exestub::tool
