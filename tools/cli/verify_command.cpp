// exestub-tool verify: whether an image holds what the bootstrap needs, one line per fault.
#include <cstdio>
#include <cstring>
#include <string>

#include "authenticode/authenticode_check.h"
#include "cli/command_line.h"
#include "cli/subcommand.h"
#include "edition/image_report.h"
#include "edition/image_verify.h"

namespace exestub::tool {
namespace {

constexpr char kUsage[] =
    "usage: exestub-tool verify IMAGE [--signed [--ca FILE]]\n"
    "\n"
    "Checks the image: its CheckSum; its payload records (RT_RCDATA from 1000 without gaps, each\n"
    "a valid record in language 0 with code page 1252, names bare, distinct without regard to\n"
    "case, the updater first and once); strings 7330 and 7331. Prints one line per fault on\n"
    "stderr and exits 1 when there is any; prints one line on stdout when there is none.\n"
    "\n"
    "  --signed    the image must also carry an Authenticode signature that verifies: the image\n"
    "              digest it signs matches the file (less its CheckSum, the certificate table's\n"
    "              directory entry and the table, which holds the tag), and the signature over it\n"
    "              verifies with the signer's certificate. Without --ca, whether to trust the\n"
    "              signer is not checked.\n"
    "  --ca FILE   with --signed: the signer's certificate must also lead to a root certificate\n"
    "              in FILE (PEM) and allow code signing\n";

int RunVerify(int argc, char** argv) {
  const char* imagePath = nullptr;
  int operands = 0;
  VerifyOptions options;
  std::string caFile;
  for (int i = 0; i < argc; ++i) {
    if (IsHelp(argv[i])) return PrintHelp(kUsage);
    if (std::strcmp(argv[i], "--signed") == 0) {
      options.requireSignature = true;
    } else if (std::strcmp(argv[i], "--ca") == 0) {
      if (i + 1 == argc) return UsageError("verify", "--ca needs a FILE", kUsage);
      caFile = argv[++i];
    } else if (const int code = TakeOperand("verify", kUsage, argv[i], &imagePath, 1, &operands)) {
      return code;
    }
  }
  if (imagePath == nullptr) return UsageError("verify", "no IMAGE given", kUsage);
  if (!caFile.empty() && !options.requireSignature) {
    return UsageError("verify", "--ca goes with --signed", kUsage);
  }

  MappedFile image;
  ImageReport report;
  std::string error;
  if (!LoadImageReport(imagePath, &image, &report, &error)) return Failure("verify", error);
  std::vector<std::string> faults = VerifyImage(image.data(), report, options);
  SignatureCheck signature;
  if (options.requireSignature && CertificateFaults(report).empty()) {
    signature = CheckAuthenticodeSignature(image.data(), image.size(), caFile);
    faults.insert(faults.end(), signature.faults.begin(), signature.faults.end());
  }
  for (const std::string& fault : faults)
    std::fprintf(stderr, "%s: %s\n", imagePath, fault.c_str());
  if (!faults.empty()) return kExitFailure;
  if (!options.requireSignature) {
    std::printf("%s: ok\n", imagePath);
  } else if (signature.trustChecked) {
    std::printf("%s: ok, signature verifies (%s, signed by %s, chain to a root in %s checked)\n",
                imagePath, signature.digestName.c_str(), signature.signer.c_str(), caFile.c_str());
  } else {
    std::printf("%s: ok, signature verifies (%s, signed by %s); trust not checked (no --ca)\n",
                imagePath, signature.digestName.c_str(), signature.signer.c_str());
  }
  return 0;
}

}  // namespace

const Subcommand kVerify{"verify", "check that an image holds what the bootstrap needs", RunVerify};

}  // namespace exestub::tool
