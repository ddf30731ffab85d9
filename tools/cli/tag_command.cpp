// exestub-tool tag: writes the extra tag into a signed image, or shows the tag an image carries.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "edition/image_report.h"
#include "edition/image_verify.h"
#include "exestub/base/edition_contract.h"
#include "exestub/selfinspect/extra_tag.h"
#include "exestub/selfinspect/image_headers.h"
#include "io/output_file.h"
#include "pe/tag_writer.h"

namespace exestub::tool {
namespace {

// Printed for --help and after a wrong command line, so the options and exit codes named here have
// to stay in step with RunTag, Show and Tag.
constexpr char kUsage[] =
    "usage: exestub-tool tag IMAGE TEXT -o OUT [--checksum]\n"
    "       exestub-tool tag --show IMAGE\n"
    "\n"
    "Writes TEXT as the extra tag of the signed IMAGE into OUT: a tag block (\"Bact\", the text's\n"
    "length, the text) on the first 8-byte boundary behind the signature blob, inside the\n"
    "certificate table, replacing a tag already there. The table's sizes are updated, so the\n"
    "signature still verifies. TEXT may be empty; it may hold neither a blank nor a double quote,\n"
    "may not end in a backslash, and has at most 65534 bytes. OUT is written whole or not at\n"
    "all; it may name IMAGE. An OUT that is a symbolic link is followed: the file it names is\n"
    "replaced and the link stays; an OUT with more than one hard link is refused. Interrupted\n"
    "(SIGINT, SIGTERM), it leaves no temporary file.\n"
    "\n"
    "  -o OUT        the tagged image to write\n"
    "  --checksum    store OUT's own PE checksum; without it, OUT gets the CheckSum of the image\n"
    "                without its tag block, the same for every tagged copy of one signed image\n"
    "                (the bootstrap passes the stored CheckSum to the updater as -h)\n"
    "  --show        print the tag of IMAGE as the bootstrap reads it, and exit 1 when it has "
    "none\n"
    "  --            ends the options (for a TEXT that starts with '-')\n"
    "\n"
    "Windows with the optional EnableCertPaddingCheck setting treats data behind the signature\n"
    "blob as tampering: such a system rejects the signature of a tagged image.\n"
    "\n"
    "exit codes: 0 written (or, with --show, a tag printed); 1 refused or failed, nothing written\n"
    "(with --show: no valid tag); 2 a wrong command line\n";

// LoadTagText takes its allocator as two functions. With these the tag it returns is a malloc
// block, which Show owns and must give back through FreeTag.
void* MallocTag(uint32_t size) { return std::malloc(size); }
void FreeTag(void* block) { std::free(block); }

int Show(const char* imagePath) {
  MappedFile image;
  std::string failure;
  if (!image.Open(imagePath, &failure)) return Failure("tag", failure);
  uint32_t peOffset = 0;
  // The length is tested before it is narrowed to 32 bits: a file of 4 GiB and 1 byte would
  // otherwise pass for one of 1 byte. peOffset is only what the call needs; the question here is
  // whether the headers are found.
  if (image.size() > kMaxImageLength ||
      !FindPeHeaders(image.data(), static_cast<uint32_t>(image.size()), &peOffset)) {
    return Failure(
        "tag", std::string(imagePath) + ": " + DescribeTagWriteError(TagWriteError::kNotPeImage));
  }
  // The bootstrap's own read: the same search, bounds, size limit and validation.
  char* tag = LoadTagText(image.data(), static_cast<uint32_t>(image.size()), MallocTag, FreeTag);
  if (tag == nullptr) return Failure("tag", std::string(imagePath) + " carries no valid tag");
  std::printf("%s\n", tag);
  FreeTag(tag);
  return 0;
}

// Works in three stages: check the text and the image, build the tagged copy in a temporary file,
// then put that file in OUT's place. Each failure before the last stage returns without touching
// OUT.
int Tag(const char* imagePath, const char* text, const char* outPath, bool checksum) {
  // Needs no file, so a bad text is refused before the image is opened.
  TagWriteError error = CheckTagText(text);
  if (error != TagWriteError::kNone) {
    return Failure("tag", std::string("refused: ") + DescribeTagWriteError(error));
  }
  MappedFile image;
  std::string failure;
  if (!image.Open(imagePath, &failure)) return Failure("tag", failure);
  // A tagged copy of an edition whose failure report cannot be shown safely is refused too.
  ImageReport report;
  // A report that cannot be read is no refusal by itself: control goes on to PlanTagBlock, which
  // judges the image on its own and gives the reason. The text left in failure is then not used.
  if (ReadImageReport(image.data(), image.size(), &report, &failure)) {
    if (const std::string fault = ReportStringsFault(report); !fault.empty()) {
      return Failure("tag", "refused " + std::string(imagePath) + ": " + fault);
    }
  }
  TagPlan plan;
  // Only plans: how many leading bytes of the image are kept, what follows them and which sizes
  // change. The image itself stays as it is.
  error = PlanTagBlock(image.data(), image.size(), text, &plan);
  if (error != TagWriteError::kNone) {
    return Failure("tag",
                   "refused " + std::string(imagePath) + ": " + DescribeTagWriteError(error));
  }
  // The tagged image: the kept part copied from the view into the temporary file, the block
  // behind it, the sizes and the CheckSum changed there in place. OUT may be IMAGE: the view
  // keeps the old bytes until the rename has put the new file in their place.
  OutputFile out;
  uint8_t* tagged = nullptr;
  size_t length = 0;
  // The order matters, and || stops at the first step that fails, with its reason in failure. The
  // kept bytes go in first and the tail directly behind them; the file is mapped last, when it has
  // its full length, so that length covers both.
  if (!out.Begin(outPath, image.info().mode, &failure) ||
      !out.file().Write(image.data(), plan.keptBytes, &failure) ||
      !out.file().Write(plan.tail.data(), plan.tail.size(), &failure) ||
      !out.file().Map(&tagged, &length, &failure)) {
    return Failure("tag", failure);
  }
  // The sizes have to be in place before the checksum is taken, because --checksum sums the file
  // as it then stands.
  ApplyTagSizes(tagged, plan);
  // Just one of the two runs. The default one also takes the source image, since the value it
  // stores is that of the image without a tag block, not of the new file.
  if (checksum ? !UpdateStoredChecksum(tagged, length)
               : !StoreUntaggedChecksum(image.data(), image.size(), tagged, length)) {
    return Failure("tag", std::string("cannot update the checksum of ") + imagePath);
  }
  // Windows renames nothing over a file that is still mapped (OUT may be IMAGE).
  image.Close();
  // From here image.data() must not be used any more; the message below draws on the plan and the
  // arguments alone.
  if (!out.Commit(&failure)) return Failure("tag", failure);
  const TagPlacement& placement = plan.placement;
  std::printf(
      "%s: tag block at offset %u, text at offset %u, %zu bytes; certificate table %u bytes\n",
      outPath, placement.blockOffset, placement.textOffset, std::strlen(text), placement.tableSize);
  return 0;
}

}  // namespace

int RunTag(int argc, char** argv) {
  // Filled in the order given: IMAGE first, then TEXT. With --show the second stays null.
  const char* operands[2] = {nullptr, nullptr};
  int count = 0;
  const char* outPath = nullptr;
  bool show = false;
  bool checksum = false;
  ArgumentCursor arguments(argc, argv);
  while (arguments.Next()) {
    if (arguments.IsHelp()) return PrintHelp(kUsage);
    if (arguments.Is("-o")) {
      if ((outPath = arguments.Value()) == nullptr)
        return UsageError("tag", "-o needs OUT", kUsage);
    } else if (arguments.Is("--show")) {
      show = true;
    } else if (arguments.Is("--checksum")) {
      checksum = true;
    } else if (const int code = TakeOperand("tag", kUsage, arguments, operands, 2, &count)) {
      // A code other than 0 ends the command; 0 means the argument was taken as an operand and the
      // loop goes on.
      return code;
    }
  }
  // Both forms are matched exactly, so a mix such as --show IMAGE -o OUT is a usage error and not
  // a run that ignores an option.
  if (show && count == 1 && outPath == nullptr && !checksum) return Show(operands[0]);
  if (!show && count == 2 && outPath != nullptr) {
    return Tag(operands[0], operands[1], outPath, checksum);
  }
  return UsageError(
      "tag", show ? "--show takes one IMAGE and nothing else" : "give IMAGE, TEXT and -o OUT",
      kUsage);
}

}  // namespace exestub::tool
