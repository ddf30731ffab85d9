// exestub-tool build: a finished edition from a payload, two strings and an icon.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/built_in_files.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "edition/edition_build.h"
#include "edition/payload_compression.h"
#include "edition/payload_inputs.h"
#include "edition/report_strings.h"
#include "io/output_file.h"
#include "io/whole_file.h"

namespace exestub::tool {
namespace {

// Runs the build subcommand: parses the command line, finds the payload, gathers texts, icon and
// bootstrap into one EditionSources, and has BuildEdition write it to an OutputFile that is
// committed last. RunBuild drives the steps in order and stops at the first failure with a single
// message. With --print-paths it ends after finding the payload paths. The icon and bootstrap are
// passed on as views into built-in data or into RunBuild's local buffers, so those buffers must
// stay alive and unchanged until BuildEdition returns.
constexpr char kUsage[] =
    "usage: exestub-tool build -o OUT (--payload DIR | --list LISTFILE | FILE...)\n"
    "                          [--caption TEXT] [--message TEXT] [--strings FILE]\n"
    "                          [--icon FILE.ico] [--stub FILE] [--store | --level N]\n"
    "       exestub-tool build --print-paths (--payload DIR | --list LISTFILE | FILE...)\n"
    "\n"
    "Makes a finished edition OUT from a bootstrap built into this tool: the payload files as\n"
    "records, compressed into one zstd frame in RT_RCDATA 1000 (or with --store one record per\n"
    "resource, RT_RCDATA 1000, 1001, ...), the failure report's caption (string 7330) and message\n"
    "(string 7331), and the icon (RT_GROUP_ICON 25491 over RT_ICON 1..n). OUT is written under a\n"
    "temporary name beside it, checked as `verify` checks it, and renamed into place only then;\n"
    "its folder must exist. A symbolic link OUT is followed; a file with other hard links is\n"
    "refused.\n"
    "\n"
    "  --payload DIR    every file of the flat folder DIR: BrelixUpdater.exe first, the rest in\n"
    "                   byte order of their names; a subfolder or a link stops the build\n"
    "  --list LISTFILE  the files a list names, one per line, as `pack --list` reads it\n"
    "  FILE...          the files given, BrelixUpdater.exe first\n"
    "  --caption TEXT   the caption, at most 255 UTF-16 units\n"
    "  --message TEXT   the message template, at most 255 UTF-16 units: text, the escapes\n"
    "                   %0 %n %r %t %% \"% \" %. %!, and the status as %1!x!, %1!X!, %1!d! or "
    "%1!u!\n"
    "  --strings FILE   a UTF-8 file of lines \"caption = TEXT\" and \"message = TEXT\" (\\n a "
    "line\n"
    "                   feed, \\\\ a backslash, '#' a comment); --caption and --message win\n"
    "  --icon FILE.ico  the icon, any number of PNG or BMP images; default the project's own\n"
    "  --stub FILE      another bare bootstrap to start from (one that decodes the container,\n"
    "                   unless --store)\n"
    "  --store          a raw edition: the records as they are, one resource each, and the\n"
    "                   bootstrap without the decoder\n"
    "  --level N        the zstd level, 1 to 22 (default 19); long-distance matching over a\n"
    "                   window fitted to the payload, one thread, the same bytes on every system\n"
    "  -o OUT           the edition to write\n"
    "  --print-paths    write nothing: print the payload's paths, one a line, in the order\n"
    "                   they would be records (for a build system; the files are not read)\n"
    "  --               ends the options (for a FILE that starts with '-')\n"
    "\n"
    "Without --caption, --message or --strings, the French edition's two texts. The payload names\n"
    "follow the rules of `pack`: names Windows creates as they are, distinct without regard to\n"
    "case, and exactly one BrelixUpdater.exe. The records' time stamp is SOURCE_DATE_EPOCH when\n"
    "set, else each file's modification time: the same inputs give the same bytes.\n"
    "\n"
    "exit codes: 0 built; 1 refused or failed (one message on stderr, nothing written); 2 a wrong\n"
    "command line\n";

// The pointers borrow from argv, and null means the option was not given, which is also how
// ParseOptions notices a repeat. The two flags may be repeated without effect.
struct Options {
  const char* output = nullptr;
  const char* payloadDir = nullptr;
  const char* listFile = nullptr;
  std::vector<std::string> files;
  const char* caption = nullptr;
  const char* message = nullptr;
  const char* stringsFile = nullptr;
  const char* iconFile = nullptr;
  const char* stubFile = nullptr;
  bool printPaths = false;
  const char* level = nullptr;
  bool store = false;
};

// The zstd level of --level, or 0 when it is not a number from 1 to 22.
int CompressionLevel(const char* text) {
  int level = 0;
  for (const char* c = text; *c != 0; ++c) {
    // Testing the value before it grows keeps it from overflowing however long the text is. With a
    // maximum of 22, "999" becomes 9, then 99, and the third digit is refused because 99 is
    // already too large. Leading zeros are accepted, so "019" is 19, and an empty text ends as 0.
    if (*c < '0' || *c > '9' || level > kMaxCompressionLevel) return 0;
    level = level * 10 + (*c - '0');
  }
  return level >= kMinCompressionLevel && level <= kMaxCompressionLevel ? level : 0;
}

// Returns 0 when the command line is usable or help was asked for, and otherwise UsageError's
// code, which RunBuild returns as it is. Checks on single options happen in the loop; those that
// depend on several options wait until all arguments are read.
int ParseOptions(int argc, char** argv, Options* options, bool* help) {
  struct Valued {
    const char* name;
    const char** value;
  };
  // Pairs each option that takes a value with the field that receives it. A new one needs only a
  // field and an entry here, and gets the repeat and missing-value checks with it.
  const Valued valued[] = {{"-o", &options->output},         {"--payload", &options->payloadDir},
                           {"--list", &options->listFile},   {"--caption", &options->caption},
                           {"--message", &options->message}, {"--strings", &options->stringsFile},
                           {"--icon", &options->iconFile},   {"--stub", &options->stubFile},
                           {"--level", &options->level}};
  ArgumentCursor arguments(argc, argv);
  while (arguments.Next()) {
    if (arguments.IsHelp()) {
      *help = true;
      // Leaves before the checks after the loop, so help works without -o or a payload. A wrong
      // argument that comes earlier still wins.
      return 0;
    }
    if (arguments.Is("--store")) {
      options->store = true;
      continue;
    }
    if (arguments.Is("--print-paths")) {
      options->printPaths = true;
      continue;
    }
    const Valued* match = nullptr;
    for (const Valued& v : valued) {
      if (arguments.Is(v.name)) match = &v;
    }
    if (match != nullptr) {
      // A repeat is refused, not resolved in favour of the last one: "-o a -o b" is an error.
      if (*match->value != nullptr) {
        return UsageError("build", std::string(match->name) + " is given twice", kUsage);
      }
      if ((*match->value = arguments.Value()) == nullptr) {
        return UsageError("build", std::string(match->name) + " needs a value", kUsage);
      }
      continue;
    }
    const char* arg = arguments.Current();
    // A lone "-" counts as a file name, and after "--" so does anything that starts with a dash.
    // Otherwise a leading dash here means a misspelt option, which must not slip into the payload.
    if (!arguments.OptionsEnded() && arg[0] == '-' && arg[1] != 0) {
      return UsageError("build", std::string("unknown option ") + arg, kUsage);
    }
    options->files.push_back(arg);
  }
  // Counts kinds of source, not files: three FILE arguments count as 1, while --payload with one
  // FILE counts as 2 and is refused, as is 0.
  const int sources =
      (options->payloadDir != nullptr) + (options->listFile != nullptr) + (!options->files.empty());
  // Printing paths writes no edition, so -o may be missing then; if it is given, it is ignored.
  if (options->output == nullptr && !options->printPaths) {
    return UsageError("build", "no -o OUT given", kUsage);
  }
  if (sources != 1) {
    return UsageError("build", "give the payload once: --payload DIR, --list LISTFILE or files",
                      kUsage);
  }
  if (options->store && options->level != nullptr) {
    return UsageError("build", "--store and --level exclude each other", kUsage);
  }
  // CompressionLevel uses 0 for every unusable text, so this refuses "abc", "0" and "23" alike.
  // RunBuild can then convert the text again without checking.
  if (options->level != nullptr && CompressionLevel(options->level) == 0) {
    return UsageError("build", std::string("--level ") + options->level + " is not 1 to 22",
                      kUsage);
  }
  return 0;
}

// Applies the texts in rising order of precedence: the built-in ones, then --strings, then
// --caption and --message. Each step writes into the same strings object, so changing the order
// changes which text wins.
bool ReadStrings(const Options& options, ReportStrings* strings, std::string* error) {
  // Built from a pointer and a size, so the embedded data needs no terminating zero.
  const std::string defaults(reinterpret_cast<const char*>(kDefaultStrings.bytes),
                             kDefaultStrings.size);
  if (!ReadReportStrings(defaults, strings, error)) return false;
  if (options.stringsFile != nullptr) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(options.stringsFile, &bytes, error)) return false;
    if (!ReadReportStrings(std::string(bytes.begin(), bytes.end()), strings, error)) {
      *error = std::string(options.stringsFile) + ": " + *error;
      return false;
    }
  }
  const std::pair<const char*, std::u16string*> given[] = {{options.caption, &strings->caption},
                                                           {options.message, &strings->message}};
  // Null means the option is absent and keeps the text from the earlier steps. An empty argument
  // is not null, so it is converted like any other. Comparing text with options.caption compares
  // pointers, just to name the right option in the message.
  for (const auto& [text, target] : given) {
    if (text != nullptr && !Utf16FromUtf8(text, target)) {
      *error = std::string(text == options.caption ? "--caption" : "--message") +
               ": the text is not UTF-8";
      return false;
    }
  }
  return true;
}

// Every file the build reads, by identity, so that -o names none of them under any name: the
// payload files as examined, and the icon, strings, list and bootstrap files given.
std::vector<InputFile> BuildInputs(const Options& options,
                                   const std::vector<PayloadFile>& payload) {
  std::vector<InputFile> inputs;
  // The payload's identities come from the earlier examination, so these files are not examined a
  // second time.
  for (const PayloadFile& file : payload) inputs.push_back({file.path, file.identity});
  for (const char* path :
       {options.iconFile, options.stringsFile, options.listFile, options.stubFile}) {
    FileInfo info;
    std::string ignored;  // a file that cannot be examined was refused when it was read
    // Options not given are null and skipped, which covers the built-in icon and bootstrap. Only
    // regular files are listed; a pipe given for --strings, for example, is left out.
    if (path != nullptr && ExamineFile(path, true, &info, &ignored) &&
        info.kind == FileKind::kRegular) {
      inputs.push_back({path, info.identity});
    }
  }
  return inputs;
}

// The paths of the payload files, from whichever of --payload, --list and FILE... was given.
bool PayloadPaths(const Options& options, std::vector<std::string>* paths, std::string* error) {
  *paths = options.files;
  // ParseOptions has made sure that exactly one source is set, so the order of these tests does
  // not matter, and the list copied from files is empty whenever a folder or list is read.
  if (options.payloadDir != nullptr) return ListPayloadFolder(options.payloadDir, paths, error);
  if (options.listFile != nullptr) return ReadPayloadList(options.listFile, paths, error);
  return true;
}

}  // namespace

// Returns the process exit code. Until Commit near the end, each failure returns early with the
// text its step left in error.
int RunBuild(int argc, char** argv) {
  Options options;
  bool help = false;
  if (const int code = ParseOptions(argc, argv, &options, &help)) return code;
  if (help) return PrintHelp(kUsage);

  std::string error;
  std::vector<std::string> paths;
  // Handled before SOURCE_DATE_EPOCH is looked at and before the payload is examined, so neither a
  // malformed epoch nor a listed file that does not exist yet stops a build system from asking for
  // the paths.
  if (options.printPaths) {
    if (!PayloadPaths(options, &paths, &error)) return Failure("build", error);
    for (const std::string& path : paths) std::printf("%s\n", path.c_str());
    return 0;
  }

  // An optional keeps "not set" apart from a real time of 0. It stays empty when the variable is
  // missing or empty, and the files' own modification times then apply.
  std::optional<uint64_t> fixedFileTime;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != 0) {
    uint64_t fileTime = 0;
    if (!FileTimeFromSourceDateEpoch(epoch, &fileTime, &error)) return Failure("build", error);
    fixedFileTime = fileTime;
  }

  if (!PayloadPaths(options, &paths, &error)) return Failure("build", error);
  EditionSources sources;
  if (!ExaminePayload(paths, fixedFileTime, &sources.payload, &error)) {
    return Failure("build", error);
  }
  if (!ReadStrings(options, &sources.strings, &error)) return Failure("build", error);

  // The icon and the bootstrap: a file given, or the tool's own.
  std::vector<uint8_t> icon;
  // Like icon, this owns the bytes of a file given on the command line and stays empty when the
  // built-in one is used.
  std::vector<uint8_t> stub;
  // Sets view and length to either the built-in bytes or the contents just read into bytes. The
  // view points into the vector's storage, so resizing the vector afterwards would leave it
  // dangling.
  const auto load = [&error](const char* file, const BuiltInFile& own, std::vector<uint8_t>* bytes,
                             const uint8_t** view, size_t* length) {
    if (file == nullptr) {
      *view = own.bytes;
      *length = own.size;
      return true;
    }
    if (!ReadWholeFile(file, bytes, &error)) return false;
    *view = bytes->data();
    *length = bytes->size();
    return true;
  };
  // With --store the level is left unset, and the closing message tests it to tell the two kinds
  // of edition apart. Otherwise "--level 3" gives 3 and no --level gives the default.
  if (!options.store) {
    sources.compressionLevel =
        options.level != nullptr ? CompressionLevel(options.level) : kDefaultCompressionLevel;
  }
  // The bootstrap has to match the payload's form: compressed records need the one that can decode
  // them, raw records the one without the decoder. This is only the fallback, since --stub
  // replaces either.
  const BuiltInFile& ownStub = options.store ? kBareBootstrap : kBareBootstrapZstd;
  if (!load(options.iconFile, kDefaultIcon, &icon, &sources.icon, &sources.iconLength) ||
      !load(options.stubFile, ownStub, &stub, &sources.stub, &sources.stubLength)) {
    return Failure("build", error);
  }

  EditionSummary summary;
  OutputFile out;
  // Starts the output only after the strings, icon and bootstrap are loaded, so a missing one is
  // reported before any output exists. The list of inputs goes along so that OUT cannot be one of
  // the files being read.
  if (!out.Begin(options.output, 0644, &error, BuildInputs(options, sources.payload))) {
    return Failure("build", error);
  }
  if (!BuildEdition(sources, &out.file(), &summary, &error)) {
    // A refused icon or bootstrap is named by the file it came from.
    for (const auto& [prefix, file] : {std::pair{"the icon: ", options.iconFile},
                                       std::pair{"the bootstrap: ", options.stubFile}}) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // With --icon a.ico, "the icon: bad size" becomes "a.ico: bad size"; with the built-in icon,
      // file is null and the message keeps its wording.
      if (file != nullptr && error.rfind(prefix, 0) == 0) {
        error = std::string(file) + ": " + error.substr(std::strlen(prefix));
      }
    }
    return Failure("build", error);
  }
  // The last step that can fail. The summary is printed after it, so a printed line means the
  // edition was committed.
  if (!out.Commit(&error)) return Failure("build", error);
  // The casts make the sizes match %llu whatever integer type the summary uses on a given
  // platform. The raw form leaves out the two container sizes, as nothing was compressed.
  if (sources.compressionLevel) {
    std::printf(
        "%s: %llu bytes, %zu payload records compressed from %llu to %llu bytes, %zu icon "
        "images\n",
        options.output, static_cast<unsigned long long>(summary.length), summary.records,
        static_cast<unsigned long long>(summary.decodedSize),
        static_cast<unsigned long long>(summary.containerSize), summary.icons);
  } else {
    std::printf("%s: %llu bytes, %zu payload records, %zu icon images\n", options.output,
                static_cast<unsigned long long>(summary.length), summary.records, summary.icons);
  }
  return 0;
}

}  // namespace exestub::tool
