/*
 * Turns the pack command line into one list of files, an output folder and an optional fixed time
 * stamp, and passes them to PackPayload. The streams and the SOURCE_DATE_EPOCH text come in as
 * parameters, so a caller can run it without touching the process's environment or its standard
 * streams. Command line mistakes are settled before the time stamp is parsed or the list file
 * read.
 */
#include "cli/pack_arguments.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "edition/payload_limit.h"
#include "edition/payload_pack.h"

namespace exestub::tool {
namespace {

// The size limit is pasted in by literal concatenation, so EXESTUB_MAX_PAYLOAD_MIB_TEXT has to
// expand to a string literal, not a number.
constexpr char kUsage[] =
    "usage: exestub-tool pack FILE... -o DIR\n"
    "       exestub-tool pack --list LISTFILE -o DIR\n"
    "\n"
    "Wraps each FILE into a payload record 1000.rec, 1001.rec, ... in the order given,\n"
    "in a fresh folder DIR/records-XXXXXXXX, and writes DIR/payload.rc, a resource script\n"
    "fragment that places them, by their absolute paths, as RT_RCDATA 1000, 1001, ... in\n"
    "language 0. The updater, BrelixUpdater.exe, must be the first file.\n"
    "A LISTFILE names one file per line; empty lines and lines starting with '#' are\n"
    "skipped, and relative paths are taken from the list file's folder.\n"
    "Each record's time stamp is the file's modification time, or SOURCE_DATE_EPOCH when\n"
    "set. Names must be names Windows creates as they are: 1 to 259 bytes of printable\n"
    "ASCII, none of < > : \" / \\ | ? *, not ending in a dot or a blank, no device name\n"
    "(CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$, with or without an\n"
    "extension), and distinct without regard to case. The records together (headers,\n"
    "names and data) may be at most " EXESTUB_MAX_PAYLOAD_MIB_TEXT
    " MiB, the most a 32-bit bootstrap that maps its\n"
    "image twice can start. Nothing is written when the payload is refused.\n"
    "\n"
    "pack is the lower-level step for an edition made with a resource compiler and a linker\n"
    "of your own, with finish after the link; 'exestub-tool build' needs neither.\n"
    "\n"
    "DIR/payload.rc is replaced in one step, after all records are written: it always\n"
    "names one run's whole set, the new one or the previous one (a run that fails, or is\n"
    "killed, leaves the previous set). The previous run's folder stays for one run more;\n"
    "older ones, and those of killed runs, are removed. Packs into one DIR take turns,\n"
    "through the lock file DIR/.exestub-pack.lock.\n"
    "\n"
    "  -o DIR            the folder to write the records and payload.rc into (created,\n"
    "                    with its parents, when missing)\n"
    "  --list LISTFILE   the files to pack, one per line\n"
    "  --                ends the options (for a FILE that starts with '-')\n"
    "\n"
    "exit codes: 0 packed; 1 refused or failed (one message on stderr, nothing written);\n"
    "2 a wrong command line\n";

// Prints the message alone; callers that want the full usage text behind it write that themselves.
// Unlike UsageError it takes the stream, which keeps RunPack off the global stderr.
int Usage(FILE* err, const std::string& message) {
  std::fprintf(err, "exestub-tool pack: %s\n", message.c_str());
  return kExitUsage;
}

// Same form of message as Usage, but with the exit code for work that failed rather than for a
// wrong command line.
int Failed(FILE* err, const std::string& message) {
  std::fprintf(err, "exestub-tool pack: %s\n", message.c_str());
  return kExitFailure;
}

}  // namespace

int RunPack(int argc, char** argv, const char* sourceDateEpoch, FILE* out, FILE* err) {
  std::vector<std::string> files;
  const char* listPath = nullptr;
  const char* outputDir = nullptr;
  ArgumentCursor arguments(argc, argv);
  while (arguments.Next()) {
    if (arguments.IsHelp()) {
      std::fputs(kUsage, out);
      return 0;
    }
    if (arguments.Is("-o") || arguments.Is("--list")) {
      // Copied before Value moves the cursor; afterwards Current would return the option's value,
      // and the "needs a value" message would name the wrong thing.
      const std::string name = arguments.Current();
      // A reference to whichever variable the option sets, so both options share the checks below.
      // Null doubles as "not given yet", which is how a repeat is noticed.
      const char*& value = name == "-o" ? outputDir : listPath;
      if (value != nullptr) return Usage(err, name + " is given twice");
      if ((value = arguments.Value()) == nullptr) return Usage(err, name + " needs a value");
    } else if (!arguments.OptionsEnded() && arguments.Current()[0] == '-' &&
               arguments.Current()[1] != 0) {
      Usage(err, std::string("unknown option ") + arguments.Current());
      std::fputs(kUsage, err);
      return kExitUsage;
    } else {
      files.push_back(arguments.Current());
    }
  }
  // The two sides are equal when both a list and files were given, or neither was; exactly one
  // source is accepted.
  if (outputDir == nullptr || ((listPath != nullptr) == !files.empty())) {
    Usage(err, "give -o DIR and either files or --list LISTFILE");
    std::fputs(kUsage, err);
    return kExitUsage;
  }

  std::string error;
  // Empty means that each file's own modification time is used. The optional keeps that case apart
  // from a fixed time whose value happens to be 0.
  std::optional<uint64_t> fixedFileTime;
  if (sourceDateEpoch != nullptr && *sourceDateEpoch != 0) {
    uint64_t fileTime = 0;
    // A malformed value exits with 1 rather than 2, because it comes from the caller's setting and
    // not from the command line.
    if (!FileTimeFromSourceDateEpoch(sourceDateEpoch, &fileTime, &error)) {
      return Failed(err, error);
    }
    fixedFileTime = fileTime;
  }
  // `files` is still empty when a list was given, as the check above ensures, so the list is the
  // only source of entries.
  if (listPath != nullptr && !ReadPayloadList(listPath, &files, &error)) return Failed(err, error);
  if (!PackPayload(files, outputDir, fixedFileTime, &error)) return Failed(err, error);
  return 0;
}

}  // namespace exestub::tool
