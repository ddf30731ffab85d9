// exestub-tool verify: whether an image holds what the bootstrap needs, one line per fault.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/subcommand.h"
#include "edition/image_report.h"
#include "edition/image_verify.h"

namespace exestub::tool {
namespace {

constexpr char kUsage[] =
    "usage: exestub-tool verify IMAGE [--signed]\n"
    "\n"
    "Checks the image: its CheckSum; its payload records (RT_RCDATA from 1000 without gaps, each\n"
    "a valid record in language 0 with code page 1252, names bare, distinct without regard to\n"
    "case, the updater first and once); strings 7330 and 7331. Prints one line per fault on\n"
    "stderr and exits 1 when there is any.\n"
    "\n"
    "  --signed   the image must also carry a certificate table\n";

int RunVerify(int argc, char** argv) {
  const char* imagePath = nullptr;
  int operands = 0;
  VerifyOptions options;
  for (int i = 0; i < argc; ++i) {
    if (IsHelp(argv[i])) return PrintHelp(kUsage);
    if (std::strcmp(argv[i], "--signed") == 0) {
      options.requireSignature = true;
    } else if (const int code = TakeOperand("verify", kUsage, argv[i], &imagePath, 1, &operands)) {
      return code;
    }
  }
  if (imagePath == nullptr) return UsageError("verify", "no IMAGE given", kUsage);

  std::vector<uint8_t> bytes;
  ImageReport report;
  std::string error;
  if (!LoadImageReport(imagePath, &bytes, &report, &error)) return Failure("verify", error);
  const std::vector<std::string> faults = VerifyImage(bytes.data(), report, options);
  for (const std::string& fault : faults)
    std::fprintf(stderr, "%s: %s\n", imagePath, fault.c_str());
  return faults.empty() ? 0 : kExitFailure;
}

}  // namespace

const Subcommand kVerify{"verify", "check that an image holds what the bootstrap needs", RunVerify};

}  // namespace exestub::tool
