// exestub-tool finish: the post-link step of an edition linked by its maker: page-aligns the
// resources in the file and sets the RT_RCDATA code page and the CheckSum.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "edition/image_report.h"
#include "edition/image_verify.h"
#include "io/file_system.h"
#include "io/output_file.h"
#include "pe/finish_image.h"

namespace exestub::tool {
namespace {

constexpr char kUsage[] =
    "usage: exestub-tool finish IMAGE [-o OUT] [--rcdata-codepage CODEPAGE]\n"
    "\n"
    "Rewrites a linked, unsigned bootstrap image, in place or into OUT (through a temporary\n"
    "file and a rename): moves the resource section's raw data to a file offset that is a\n"
    "multiple of 4096 (zero bytes inserted before it, the file offsets behind them shifted), so\n"
    "that the loader can map it rather than copy it; sets the code page of every RT_RCDATA\n"
    "resource data entry to CODEPAGE, when given; and then stores the recomputed PE CheckSum.\n"
    "Running it again changes nothing.\n"
    "\n"
    "finish is the lower-level post-link step for an edition made with a resource compiler and\n"
    "a linker of your own (after 'exestub-tool pack'); 'exestub-tool build' does all of it "
    "itself.\n"
    "\n"
    "The file written (IMAGE, or OUT when given) is followed when it is a symbolic link: the file\n"
    "it names is rewritten and the link stays. One with more than one hard link is refused (the\n"
    "rename would leave the old bytes under its other names).\n"
    "\n"
    "  -o OUT                      write the finished image to OUT; IMAGE stays as it is\n"
    "  --rcdata-codepage CODEPAGE  the code page for the RT_RCDATA entries (1252 for editions)\n"
    "  --                          ends the options (for an IMAGE that starts with '-')\n"
    "\n"
    "exit codes: 0 finished; 1 refused or failed (one message on stderr, nothing written); 2 a\n"
    "wrong command line\n";

// False, with the reason, when the image's failure report could not be shown safely. An image the
// report cannot read is left to FinishImageInto, which says why it refuses it.
bool CheckReportStrings(const char* imagePath, std::string* error) {
  MappedFile image;
  ImageReport report;
  std::string ignored;
  if (!LoadImageReport(imagePath, &image, &report, &ignored)) return true;
  const std::string fault = ReportStringsFault(report);
  if (fault.empty()) return true;
  *error = std::string(imagePath) + ": " + fault;
  return false;
}

}  // namespace

int RunFinish(int argc, char** argv) {
  const char* imagePath = nullptr;
  int operands = 0;
  const char* outPath = nullptr;
  std::optional<uint32_t> codePage;
  ArgumentCursor arguments(argc, argv);
  while (arguments.Next()) {
    if (arguments.IsHelp()) return PrintHelp(kUsage);
    if (arguments.Is("--rcdata-codepage")) {
      const char* text = arguments.Value();
      uint32_t value;
      if (text == nullptr || !ParseUnsigned(text, &value)) {
        return UsageError("finish", "--rcdata-codepage needs a number", kUsage);
      }
      codePage = value;
    } else if (arguments.Is("-o")) {
      if ((outPath = arguments.Value()) == nullptr) {
        return UsageError("finish", "-o needs a file", kUsage);
      }
    } else if (const int code =
                   TakeOperand("finish", kUsage, arguments, &imagePath, 1, &operands)) {
      return code;
    }
  }
  if (imagePath == nullptr) return UsageError("finish", "no IMAGE given", kUsage);

  std::string error;
  if (!CheckReportStrings(imagePath, &error)) return Failure("finish", error);
  // Without -o the image is rewritten in place: the file a link leads to, read through the
  // resolved name. The output takes the image's permission bits.
  std::string target;
  MappedFile image;
  OutputFile out;
  FinishResult result;
  if (!ResolveOutputPath(outPath == nullptr ? imagePath : outPath, &target, &error) ||
      !image.Open(outPath == nullptr ? target : imagePath, &error) ||
      !out.Begin(target, image.info().mode, &error)) {
    return Failure("finish", error);
  }
  if (!FinishImageInto(image.data(), image.size(), &out.file(), codePage, &result, &error)) {
    return Failure("finish", std::string(imagePath) + ": " + error);
  }
  // Windows renames nothing over a file that is still mapped (OUT may be IMAGE).
  image.Close();
  if (!out.Commit(&error)) return Failure("finish", error);
  return 0;
}

}  // namespace exestub::tool
