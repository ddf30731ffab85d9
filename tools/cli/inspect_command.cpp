// exestub-tool inspect: what a bootstrap image holds, for a person or as JSON.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/report_json.h"
#include "cli/report_text.h"
#include "cli/subcommand.h"
#include "edition/image_report.h"

namespace exestub::tool {
namespace {

constexpr char kUsage[] =
    "usage: exestub-tool inspect IMAGE [--json]\n"
    "\n"
    "Lists what the image holds: its payload records (identifier, name, dataSize, fileTime in\n"
    "UTC), its other resources, its stored and its computed PE CheckSum, its certificate table\n"
    "(offset, dwLength, the signature blob's length L), whether data behind the blob would make\n"
    "Windows with EnableCertPaddingCheck reject the signature, and its extra tag.\n"
    "\n"
    "  --json   print one JSON object instead of text\n";

int RunInspect(int argc, char** argv) {
  const char* imagePath = nullptr;
  int operands = 0;
  bool json = false;
  for (int i = 0; i < argc; ++i) {
    if (IsHelp(argv[i])) return PrintHelp(kUsage);
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (const int code = TakeOperand("inspect", kUsage, argv[i], &imagePath, 1, &operands)) {
      return code;
    }
  }
  if (imagePath == nullptr) return UsageError("inspect", "no IMAGE given", kUsage);

  MappedFile image;
  ImageReport report;
  std::string error;
  if (!LoadImageReport(imagePath, &image, &report, &error)) return Failure("inspect", error);
  const std::string text =
      json ? FormatReportJson(imagePath, report) + "\n" : FormatReportText(imagePath, report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) return Failure("inspect", "cannot write the report");
  return 0;
}

}  // namespace

const Subcommand kInspect{"inspect", "list the records, resources, CheckSum, signature and tag",
                          RunInspect};

}  // namespace exestub::tool
