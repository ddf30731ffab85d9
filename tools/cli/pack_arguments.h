// The command line of `exestub-tool pack`, in the tools' command-line library so that the tests
// run it in-process.
#pragma once
#include <cstdio>

namespace exestub::tool {

// `exestub-tool pack`: FILE... -o DIR, or --list LISTFILE -o DIR, or --help. Reads
// SOURCE_DATE_EPOCH from `sourceDateEpoch` (null or empty: unset). Returns 0 on success,
// kExitFailure when the payload is refused or cannot be written, kExitUsage for a wrong command
// line; messages go to `err`, the usage for --help to `out`.
int RunPack(int argc, char** argv, const char* sourceDateEpoch, FILE* out, FILE* err);

}  // namespace exestub::tool
