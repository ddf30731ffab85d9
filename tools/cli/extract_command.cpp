// exestub-tool extract: the payload files of an image, written into a directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "edition/image_report.h"
#include "edition/record_extraction.h"
#include "io/output_file.h"

namespace exestub::tool {
namespace {

// Printed for --help and behind usage errors alike. It ends with its own newline because PrintHelp
// and UsageError add none.
constexpr char kUsage[] =
    "usage: exestub-tool extract IMAGE -o DIR\n"
    "       exestub-tool extract IMAGE DIR\n"
    "\n"
    "Writes the image's payload files into the directory DIR (created when missing, with its\n"
    "parents) as the bootstrap writes them: one file per payload record, under its name, in the\n"
    "bootstrap's order. Refuses the whole image, writing nothing, where the bootstrap would stop: "
    "a\n"
    "truncated record, or a name that is empty or that Windows would not create as it is (one "
    "that\n"
    "would leave DIR, hold a reserved or control character, end in a dot or a blank, or name a\n"
    "device). A file of the same name in DIR is replaced whole (every file is written under a\n"
    "temporary name first and renamed when all are written). Refused before anything is written: "
    "a\n"
    "folder or a symbolic link of a payload name in DIR, a file there with more than one name "
    "(hard\n"
    "links), and an extraction that would replace IMAGE itself, under any name.\n"
    "\n"
    "  -o DIR   the directory to write into (or give it behind IMAGE)\n"
    "  --       ends the options (for an IMAGE that starts with '-')\n"
    "\n"
    "exit codes: 0 written; 1 refused or failed (one message on stderr); 2 a wrong command line\n";

}  // namespace

// Works in three stages: settle the two operands, plan the whole extraction from the image's
// report, then write. Each stage returns on its first failure, so the later ones can rely on
// complete input.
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
      // Zero means the argument was filed and the loop goes on; a nonzero code comes with its
      // message already printed.
      return code;
    }
  }
  // Must come before the next line: with two operands filed, storing outDir would write to
  // operands[2], past the end of the array.
  if (outDir != nullptr && count == 2) return UsageError("extract", "DIR given twice", kUsage);
  if (outDir != nullptr) operands[count++] = outDir;
  // Also catches -o without an IMAGE: `extract -o out` leaves "out" in operands[0] and a count of
  // 1, so the directory is never opened as an image.
  if (count < 2) return UsageError("extract", "IMAGE and DIR are needed", kUsage);

  MappedFile image;
  ImageReport report;
  std::vector<PlannedFile> files;
  std::string error;
  if (!LoadImageReport(operands[0], &image, &report, &error)) return Failure("extract", error);
  // Planned before the output folder is opened, so a refused record or name leaves no new
  // directory behind. The plan sees only the report, not the path, which is why the path is put in
  // front of its message here.
  if (!PlanExtraction(report, &files, &error)) {
    return Failure("extract", std::string(operands[0]) + ": " + error);
  }
  OutputFolder dir;
  // PlannedBytes takes the mapped image's data pointer, so `image` has to stay open until the
  // writing is done. The image's path and file identity go along so that an output file that is
  // IMAGE itself, under whatever name, can be refused.
  if (!dir.Open(operands[1], &error) ||
      !WritePlannedFiles(PlannedBytes(image.data(), report), dir.directory(), files, &error,
                         {{operands[0], image.info().identity}})) {
    return Failure("extract", error);
  }
  // Reached only when the folder was opened and all planned files were written; both failures
  // return before it.
  dir.Keep();
  return 0;
}

}  // namespace exestub::tool
