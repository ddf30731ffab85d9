// exestub-tool extract: the payload files of an image, written into a directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "edition/image_report.h"
#include "edition/record_extraction.h"

namespace exestub::tool {
namespace {

constexpr char kUsage[] =
    "usage: exestub-tool extract IMAGE -o DIR\n"
    "       exestub-tool extract IMAGE DIR\n"
    "\n"
    "Writes the image's payload files into the existing directory DIR as the bootstrap writes\n"
    "them: one file per payload record, under its name, in the bootstrap's order. Refuses the\n"
    "whole image, writing nothing, where the bootstrap would stop: a truncated record, or a name\n"
    "that is empty or that Windows would not create as it is (one that would leave DIR, hold a\n"
    "reserved or control character, end in a dot or a blank, or name a device). A file of the\n"
    "same name in DIR is replaced whole (every file is written under a temporary name first and\n"
    "renamed when all are written). Refused before anything is written: a folder or a symbolic\n"
    "link of a payload name in DIR, and an extraction that would replace IMAGE itself, under any\n"
    "name.\n"
    "\n"
    "  -o DIR   the directory to write into (or give it behind IMAGE)\n"
    "  --       ends the options (for an IMAGE that starts with '-')\n"
    "\n"
    "exit codes: 0 written; 1 refused or failed (one message on stderr); 2 a wrong command line\n";

}  // namespace

int RunExtract(int argc, char** argv) {
  const char* operands[2] = {nullptr, nullptr};
  int count = 0;
  const char* outDir = nullptr;
  ArgumentCursor arguments(argc, argv);
  while (arguments.Next()) {
    if (arguments.IsHelp()) return PrintHelp(kUsage);
    if (arguments.Is("-o")) {
      if ((outDir = arguments.Value()) == nullptr) {
        return UsageError("extract", "-o needs a DIR", kUsage);
      }
    } else if (const int code = TakeOperand("extract", kUsage, arguments, operands, 2, &count)) {
      return code;
    }
  }
  if (outDir != nullptr && count == 2) return UsageError("extract", "DIR given twice", kUsage);
  if (outDir != nullptr) operands[count++] = outDir;
  if (count < 2) return UsageError("extract", "IMAGE and DIR are needed", kUsage);

  MappedFile image;
  ImageReport report;
  std::vector<PlannedFile> files;
  std::string error;
  if (!LoadImageReport(operands[0], &image, &report, &error)) return Failure("extract", error);
  if (!PlanExtraction(report, &files, &error)) {
    return Failure("extract", std::string(operands[0]) + ": " + error);
  }
  if (!WritePlannedFiles(image.data(), operands[1], files, &error, image.info().identity)) {
    return Failure("extract", error);
  }
  return 0;
}

}  // namespace exestub::tool
