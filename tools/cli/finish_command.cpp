// exestub-tool finish: the post-link step that page-aligns the resources in the file and sets the
// RT_RCDATA code page and the CheckSum.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/subcommand.h"
#include "io/whole_file.h"
#include "pe/finish_image.h"

namespace exestub::tool {
namespace {

constexpr char kUsage[] =
    "usage: exestub-tool finish IMAGE [--rcdata-codepage CODEPAGE]\n"
    "\n"
    "Rewrites a linked, unsigned bootstrap image in place (through a temporary file and a "
    "rename):\n"
    "moves the resource section's raw data to a file offset that is a multiple of 4096 (zero\n"
    "bytes inserted before it, the file offsets behind them shifted), so that the loader can map\n"
    "it rather than copy it; sets the code page of every RT_RCDATA resource data entry to\n"
    "CODEPAGE, when given; and then stores the recomputed PE CheckSum. Running it again changes\n"
    "nothing.\n"
    "\n"
    "An IMAGE that is a symbolic link is followed: the file it names is rewritten and the link\n"
    "stays. An IMAGE with more than one hard link is refused (the rename would leave the old\n"
    "bytes under its other names).\n";

int RunFinish(int argc, char** argv) {
  const char* imagePath = nullptr;
  int operands = 0;
  std::optional<uint32_t> codePage;
  for (int i = 0; i < argc; ++i) {
    if (IsHelp(argv[i])) return PrintHelp(kUsage);
    if (std::strcmp(argv[i], "--rcdata-codepage") == 0) {
      uint32_t value;
      if (i + 1 >= argc || !ParseUnsigned(argv[i + 1], &value)) {
        return UsageError("finish", "--rcdata-codepage needs a number", kUsage);
      }
      codePage = value;
      ++i;
    } else if (const int code = TakeOperand("finish", kUsage, argv[i], &imagePath, 1, &operands)) {
      return code;
    }
  }
  if (imagePath == nullptr) return UsageError("finish", "no IMAGE given", kUsage);

  std::string error;
  FinishResult result;
  if (!FinishImageFile(imagePath, codePage, &result, &error)) return Failure("finish", error);
  return 0;
}

}  // namespace

const Subcommand kFinish{
    "finish", "page-align the resources, set the RT_RCDATA code page and the CheckSum of an image",
    RunFinish};

}  // namespace exestub::tool
