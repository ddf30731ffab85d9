// exestub-tool verify: whether an image holds what the bootstrap needs, one line per fault.
#include <cstdio>
#include <cstring>
#include <string>

#include "authenticode/authenticode_check.h"
#include "authenticode/digest_policy.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/report_json.h"
#include "edition/image_report.h"
#include "edition/image_verify.h"
#include "edition/payload_limit.h"

namespace exestub::tool {
namespace {

// The payload limit is spliced in as a string literal by a macro, so the help text follows the
// limit the program is built with.
constexpr char kUsage[] =
    "usage: exestub-tool verify IMAGE [--signed [--ca FILE] [--allow-sha1]] [--json]\n"
    "\n"
    "Checks the image: its CheckSum (a tagged image's may be its own or that of the image without\n"
    "its tag block); its payload records (RT_RCDATA from 1000 without gaps, each a valid record\n"
    "in language 0 with code page 1252, names bare, distinct without regard to case, the updater\n"
    "first and once; at most " EXESTUB_MAX_PAYLOAD_MIB_TEXT
    " MiB of them together, and the whole image at most 64 MiB\n"
    "more: the most a 32-bit bootstrap that maps its image twice can start); strings 7330 and 7331 "
    "(a caption of at most 255 characters, and\n"
    "a message the bootstrap can format: the status only as %1!x!, %1!X!, %1!d! or %1!u!, no\n"
    "other insert, at most 255 characters). Prints one line per fault on stderr, or one line on\n"
    "stdout when there is none.\n"
    "\n"
    "  --signed    the image must also carry an Authenticode signature that verifies: the image\n"
    "              digest it signs matches the file (less its CheckSum, the certificate table's\n"
    "              directory entry and the table, which holds the tag), and the signature over it\n"
    "              verifies with the signer's certificate. Every section the loader maps and\n"
    "              every resource must lie inside what the digest covers, and the certificate\n"
    "              table must hold one entry. An MD5 image digest is refused, and so is SHA-1\n"
    "              without --allow-sha1. Without --ca, whether to trust the signer is not\n"
    "              checked.\n"
    "  --ca FILE   with --signed: the signer's certificate must also lead to a root certificate\n"
    "              in FILE (PEM) and allow code signing\n"
    "  --allow-sha1\n"
    "              with --signed: take a signature whose image digest is SHA-1\n"
    "  --json      print one JSON object on stdout instead: path, ok, faults, signature\n"
    "  --          ends the options (for an IMAGE that starts with '-')\n"
    "\n"
    "exit codes: 0 no fault; 1 a fault (or the image cannot be read); 2 a wrong command line\n";

}  // namespace

// Collects all faults before it prints anything: first those of the image, then those of the
// signature. The same list feeds the JSON object, the lines on stderr and the exit code, so the
// three agree.
int RunVerify(int argc, char** argv) {
  const char* imagePath = nullptr;
  int operands = 0;
  // Only --signed goes into the options; allowSha1 stays apart because the digest is judged here,
  // after VerifyImage has run.
  VerifyOptions options;
  std::string caFile;
  bool allowSha1 = false;
  bool json = false;
  ArgumentCursor arguments(argc, argv);
  while (arguments.Next()) {
    if (arguments.IsHelp()) return PrintHelp(kUsage);
    if (arguments.Is("--signed")) {
      options.requireSignature = true;
    } else if (arguments.Is("--json")) {
      json = true;
    } else if (arguments.Is("--allow-sha1")) {
      allowSha1 = true;
    } else if (arguments.Is("--ca")) {
      const char* file = arguments.Value();
      if (file == nullptr) return UsageError("verify", "--ca needs a FILE", kUsage);
      caFile = file;
    } else if (const int code =
                   TakeOperand("verify", kUsage, arguments, &imagePath, 1, &operands)) {
      return code;
    }
  }
  if (imagePath == nullptr) return UsageError("verify", "no IMAGE given", kUsage);
  // Checked after the loop, so --ca may stand before or after --signed. Refusing it alone keeps a
  // user from believing that a signer was checked.
  if (!caFile.empty() && !options.requireSignature) {
    return UsageError("verify", "--ca goes with --signed", kUsage);
  }
  if (allowSha1 && !options.requireSignature) {
    return UsageError("verify", "--allow-sha1 goes with --signed", kUsage);
  }

  // The view has to stay open to the end of the signature check: VerifyImage and
  // CheckAuthenticodeSignature both read the image's bytes through it.
  MappedFile image;
  ImageReport report;
  std::string error;
  // An unreadable image ends here with a message on stderr, so even with --json there is no object
  // on stdout.
  if (!LoadImageReport(imagePath, &image, &report, &error)) return Failure("verify", error);
  std::vector<std::string> faults = VerifyImage(image.data(), report, options);
  SignatureCheck signature;
  // The signature is looked at only when it is asked for and the certificate table has no fault of
  // its own; a blob in a broken table would give misleading results.
  const bool checkSignature = options.requireSignature && CertificateFaults(report).empty();
  if (checkSignature) {
    signature = CheckAuthenticodeSignature(image.data(), image.size(), caFile);
    if (const std::string weak = DigestAlgorithmFault(signature.digestOid, allowSha1);
        !weak.empty()) {
      // Put first, so the refused digest is named before the faults found with it. Trust is then
      // reported as not checked: a chain behind a refused digest says nothing about the file.
      signature.faults.insert(signature.faults.begin(), weak);
      signature.trustChecked = false;
    }
    faults.insert(faults.end(), signature.faults.begin(), signature.faults.end());
  }
  if (json) {
    // The faults are in the object, so nothing goes to stderr, but the exit code still tells of
    // them. A check that did not run is passed as null, not as an empty result.
    std::printf(
        "%s\n",
        FormatVerifyJson(imagePath, faults, checkSignature ? &signature : nullptr, caFile).c_str());
  } else if (!faults.empty()) {
    // One bad image can have many faults; each line repeats the path so that output from several
    // runs can be told apart.
    for (const std::string& fault : faults)
      std::fprintf(stderr, "%s: %s\n", imagePath, fault.c_str());
  } else if (!options.requireSignature) {
    // From here on there are no faults, and the branches differ only in how much was checked: no
    // signature, signature and chain, or signature alone.
    std::printf("%s: ok\n", imagePath);
  } else if (signature.trustChecked) {
    std::printf("%s: ok, signature verifies (%s, signed by %s, chain to a root in %s checked)\n",
                imagePath, signature.digestName.c_str(), signature.signer.c_str(), caFile.c_str());
  } else {
    std::printf("%s: ok, signature verifies (%s, signed by %s); trust not checked (no --ca)\n",
                imagePath, signature.digestName.c_str(), signature.signer.c_str());
  }
  // printf may only have filled a buffer. A full disk or closed pipe can show up first at the
  // flush, and without this test a lost result would exit with 0.
  if (std::fflush(stdout) != 0) return Failure("verify", "cannot write the result");
  return faults.empty() ? 0 : kExitFailure;
}

}  // namespace exestub::tool
