// exestub-tool pack: the record builder.
#include <cstdio>
#include <cstdlib>

#include "cli/commands.h"
#include "cli/pack_arguments.h"

namespace exestub::tool {

int RunPackCommand(int argc, char** argv) {
  return RunPack(argc, argv, std::getenv("SOURCE_DATE_EPOCH"), stdout, stderr);
}

}  // namespace exestub::tool
