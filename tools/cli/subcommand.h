// The subcommands of exestub-tool register themselves: each *_command.cpp defines one
//   const exestub::tool::Subcommand kPack{"pack", "summary", RunPack};
// at namespace scope. A subcommand takes the arguments behind its own name and returns the exit
// code, 0 only on success; messages go to stderr, what it reports to stdout.
#pragma once

#include <vector>

namespace exestub::tool {

using SubcommandFunction = int (*)(int argc, char** argv);

struct Subcommand {
  Subcommand(const char* name, const char* summary, SubcommandFunction run);
  const char* name;
  const char* summary;
  SubcommandFunction run;
};

// Every registered subcommand, in registration order.
const std::vector<const Subcommand*>& Subcommands();

}  // namespace exestub::tool
