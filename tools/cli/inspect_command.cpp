// exestub-tool inspect: what a bootstrap image holds, for a person or as JSON.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/report_json.h"
#include "cli/report_text.h"
#include "edition/image_report.h"

namespace exestub::tool {
namespace {

// Shared by --help, which sends it to stdout, and usage errors, which send it to stderr.
constexpr char kUsage[] =
    "usage: exestub-tool inspect IMAGE [--json]\n"
    "\n"
    "Lists what the image holds: its payload records (identifier, name, dataSize, fileTime in\n"
    "UTC), its other resources, its stored and its computed PE CheckSum, its certificate table\n"
    "(offset, dwLength, the signature blob's length L), whether data behind the blob would make\n"
    "Windows with EnableCertPaddingCheck reject the signature, and its extra tag.\n"
    "\n"
    "  --json   print one JSON object instead of text\n"
    "  --       ends the options (for an IMAGE that starts with '-')\n"
    "\n"
    "exit codes: 0 reported; 1 not a PE image or unreadable (one message on stderr); 2 a wrong\n"
    "command line\n";

}  // namespace

// Builds the whole report as one string before printing, so an image that cannot be read puts
// nothing on stdout, and a consumer of the JSON never sees half an object followed by an error.
int RunInspect(int argc, char** argv) {
  const char* imagePath = nullptr;
  int operands = 0;
  bool json = false;
  ArgumentCursor arguments(argc, argv);
  while (arguments.Next()) {
    if (arguments.IsHelp()) return PrintHelp(kUsage);
    if (arguments.Is("--json")) {
      // A flag without a value, so it may stand before or behind IMAGE, and repeating it changes
      // nothing.
      json = true;
    } else if (const int code =
                   TakeOperand("inspect", kUsage, arguments, &imagePath, 1, &operands)) {
      return code;
    }
  }
  // Still null only when no operand was filed; a second one was already refused by the limit of 1
  // above.
  if (imagePath == nullptr) return UsageError("inspect", "no IMAGE given", kUsage);

  MappedFile image;
  ImageReport report;
  std::string error;
  if (!LoadImageReport(imagePath, &image, &report, &error)) return Failure("inspect", error);
  // The JSON text gets its final newline here, while the plain text is printed just as its
  // formatter returns it.
  const std::string text =
      json ? FormatReportJson(imagePath, report) + "\n" : FormatReportText(imagePath, report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed before the exit code is chosen: output may still sit in the stdio buffer, and a write
  // error met while emptying it has to give 1, not 0.
  if (std::fflush(stdout) != 0) return Failure("inspect", "cannot write the report");
  return 0;
}

}  // namespace exestub::tool
