// exestub-tool: the host tools for building, tagging and checking bootstrap editions.
#include <cstdio>
#include <cstring>

#include "cli/subcommand.h"

namespace exestub::tool {
namespace {

std::vector<const Subcommand*>& Registry() {
  static std::vector<const Subcommand*> registry;
  return registry;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: exestub-tool COMMAND [ARGS...]\n\ncommands:\n");
  for (const Subcommand* s : Subcommands()) std::fprintf(out, "  %-8s %s\n", s->name, s->summary);
  std::fprintf(out, "\n'exestub-tool COMMAND --help' shows a command's own usage.\n");
}

}  // namespace

Subcommand::Subcommand(const char* name, const char* summary, SubcommandFunction run)
    : name(name), summary(summary), run(run) {
  Registry().push_back(this);
}

const std::vector<const Subcommand*>& Subcommands() { return Registry(); }

}  // namespace exestub::tool

int main(int argc, char** argv) {
  using namespace exestub::tool;
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  for (const Subcommand* s : Subcommands()) {
    if (std::strcmp(argv[1], s->name) == 0) return s->run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "exestub-tool: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
