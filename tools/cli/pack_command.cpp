// exestub-tool pack: the record builder.
#include <cstdio>
#include <cstdlib>

#include "cli/subcommand.h"
#include "cli/pack_arguments.h"

namespace exestub::tool {
namespace {

int RunPackCommand(int argc, char** argv) {
  return RunPack(argc, argv, std::getenv("SOURCE_DATE_EPOCH"), stdout, stderr);
}

const Subcommand kPack{"pack", "wrap payload files into records and a resource script fragment",
                       RunPackCommand};

}  // namespace
}  // namespace exestub::tool
