// exestub-tool: the host tools for building, tagging and checking bootstrap editions.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/tool_version.h"
#include "io/file_system.h"

namespace exestub::tool {
namespace {

// A row of this table is all that dispatch, `help COMMAND` and the command list need, so a new
// command is added there along with its handler.
struct Command {
  const char* name;
  const char* summary;  // one line of `exestub-tool --help`
  int (*run)(int argc, char** argv);
};

// Every command of the tool, in the order --help lists them.
constexpr Command kCommands[] = {
    {"build", "make a finished edition from a payload, two strings and an icon", RunBuild},
    {"extract", "write an image's payload files into a directory", RunExtract},
    {"finish", "page-align the resources, set the RT_RCDATA code page and the CheckSum of an image",
     RunFinish},
    {"inspect", "list the records, resources, CheckSum, signature and tag", RunInspect},
    {"pack", "wrap payload files into records and a resource script fragment", RunPackCommand},
    {"tag", "write or show the extra tag of a signed image", RunTag},
    {"verify", "check that an image holds what the bootstrap needs", RunVerify},
};

// The stream is the caller's choice: stdout when help was asked for, stderr when the command line
// was wrong.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: exestub-tool COMMAND [ARGS...]\n"
               "       exestub-tool help [COMMAND]\n"
               "       exestub-tool --version\n\ncommands:\n");
  // Names are padded to 8 columns; a longer one would push its summary out of line.
  for (const Command& c : kCommands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
  std::fprintf(
      out,
      "\n'build' makes an edition on its own. 'pack' and 'finish' are the lower-level steps for\n"
      "an edition made with a resource compiler and a linker of your own.\n"
      "\n'exestub-tool help COMMAND' (or 'exestub-tool COMMAND --help') shows a command's "
      "own usage.\n"
      "Every command ends its options with '--', and every command that writes takes -o.\n"
      "\n"
      "exit codes: 0 done; 1 the work failed or found faults (messages on stderr); 2 a "
      "wrong\ncommand line\n");
}

// Matches the whole name, case included; abbreviations are not accepted. Null means there is no
// such command.
const Command* FindCommand(const char* name) {
  for (const Command& c : kCommands) {
    if (std::strcmp(name, c.name) == 0) return &c;
  }
  return nullptr;
}

int UnknownCommand(const char* name) {
  std::fprintf(stderr, "exestub-tool: unknown command '%s'\n", name);
  PrintUsage(stderr);
  return kExitUsage;
}

}  // namespace

}  // namespace exestub::tool

int main(int argc, char** argv) {
  using namespace exestub::tool;
  // UTF-8 on every platform: on Windows the wide command line, converted once here.
  std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  // These pointers borrow the buffers of the strings in `arguments`, which must therefore not be
  // changed or resized while a command runs.
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  // Ends the array with a null pointer as a C argv does. The count is taken from `arguments`, so
  // it leaves this entry out.
  pointers.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = pointers.data();
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  // Only a bare "help" is handled here; with a command behind it, it goes on to the lookup below.
  // Anything behind --help or -h is ignored.
  if (IsHelp(argv[1]) || (std::strcmp(argv[1], "help") == 0 && argc == 2)) {
    PrintUsage(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    // The parentheses and the blank before them are printed only when the commit date is not
    // empty.
    std::printf("exestub-tool %s, built from commit %s%s%s%s\n", EXESTUB_VERSION,
                EXESTUB_TOOL_COMMIT, *EXESTUB_TOOL_COMMIT_DATE != 0 ? " (" : "",
                EXESTUB_TOOL_COMMIT_DATE, *EXESTUB_TOOL_COMMIT_DATE != 0 ? ")" : "");
    return 0;
  }
  if (std::strcmp(argv[1], "help") == 0) {
    // A bare "help" has returned already, so argc is at least 3 here and argv[2] exists.
    if (argc > 3) {
      std::fprintf(stderr, "exestub-tool help: one COMMAND at most\n");
      return kExitUsage;
    }
    const Command* command = FindCommand(argv[2]);
    if (command == nullptr) return UnknownCommand(argv[2]);
    // A handler takes `char**`, which a string literal cannot supply, hence the writable array.
    // `help build` thus runs the same path as `build --help`, and each usage text stays with its
    // command.
    char help[] = "--help";
    char* helpArgv[] = {help, nullptr};
    return command->run(1, helpArgv);
  }
  const Command* command = FindCommand(argv[1]);
  if (command == nullptr) return UnknownCommand(argv[1]);
  // Drops the program's and the command's names: `exestub-tool inspect a.exe` calls the handler
  // with argc 1 and argv[0] "a.exe". With no further arguments, argv + 2 points at the closing
  // null.
  return command->run(argc - 2, argv + 2);
}
