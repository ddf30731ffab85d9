#include "edition/payload_pack.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "exestub/payload/payload_record.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLastResourceId = 0xFFFF;
// Seconds from 1601-01-01 to 1970-01-01, and FILETIME units per second.
constexpr uint64_t kEpochDifference = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

struct Input {
  std::string path;
  std::string name;
  uint64_t size = 0;
  uint64_t fileTime = 0;
};

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string BareName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The broken name rule, or empty when the name is acceptable.
std::string NameRule(const std::string& name) {
  if (name.empty()) return "the file name is empty";
  if (name.size() > kPayloadMaxNameLength) {
    return "the file name is " + std::to_string(name.size()) + " bytes long; at most " +
           std::to_string(kPayloadMaxNameLength) + " are allowed";
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7E) return "the file name holds a byte that is not printable 7-bit ASCII";
    if (c == '\\') return "the file name holds a path separator '\\'";
    if (c == ':') return "the file name holds a drive colon ':'";
  }
  if (name == "." || name == "..") return "the file name is \"" + name + "\"";
  return "";
}

std::string FoldAscii(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return folded;
}

bool Refuse(std::string* error, const std::string& path, const std::string& rule) {
  *error = path + ": " + rule;
  return false;
}

std::string ErrnoText(int code) { return std::strerror(code); }

// Opens the file, checks it is a regular file whose size fits dataSize, and
// records size and time.
bool Examine(Input* input, std::optional<uint64_t> fixedFileTime, std::string* error) {
  std::error_code ec;
  const fs::file_status status = fs::status(input->path, ec);
  if (ec) return Refuse(error, input->path, "cannot be read: " + ec.message());
  if (!fs::is_regular_file(status)) return Refuse(error, input->path, "cannot be read: not a file");
  File file(std::fopen(input->path.c_str(), "rb"));
  if (!file) return Refuse(error, input->path, "cannot be read: " + ErrnoText(errno));
  const uintmax_t size = fs::file_size(input->path, ec);
  if (ec) return Refuse(error, input->path, "cannot be read: " + ec.message());
  if (size > UINT32_MAX) {
    return Refuse(error, input->path,
                  "is " + std::to_string(size) + " bytes long, too large for the 32-bit dataSize");
  }
  input->size = size;
  if (fixedFileTime) {
    input->fileTime = *fixedFileTime;
  } else {
    struct stat info {};
    if (stat(input->path.c_str(), &info) != 0) {
      return Refuse(error, input->path, "cannot be read: " + ErrnoText(errno));
    }
    const int64_t ticks = static_cast<int64_t>(info.st_mtim.tv_sec) * kTicksPerSecond +
                          info.st_mtim.tv_nsec / 100 +
                          static_cast<int64_t>(kEpochDifference * kTicksPerSecond);
    input->fileTime = ticks > 0 ? static_cast<uint64_t>(ticks) : 0;
  }
  return true;
}

bool CheckInputs(std::vector<Input>* inputs, std::optional<uint64_t> fixedFileTime,
                 std::string* error) {
  for (Input& input : *inputs) {
    const std::string rule = NameRule(input.name);
    if (!rule.empty()) return Refuse(error, input.path, rule);
  }
  size_t updaterIndex = inputs->size();
  for (size_t i = 0; i < inputs->size(); ++i) {
    if ((*inputs)[i].name != kUpdaterName) continue;
    if (updaterIndex != inputs->size()) {
      return Refuse(
          error, (*inputs)[i].path,
          std::string("a second file named ") + kUpdaterName + "; exactly one is allowed");
    }
    updaterIndex = i;
  }
  if (updaterIndex == inputs->size()) {
    return Refuse(error, kUpdaterName,
                  "no file of this name is in the payload; exactly one is needed");
  }
  if (updaterIndex != 0) {
    return Refuse(error, (*inputs)[updaterIndex].path,
                  "the updater must be the first file, ahead of " + (*inputs)[0].path);
  }
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < inputs->size(); ++i) {
    const auto [at, added] = seen.emplace(FoldAscii((*inputs)[i].name), i);
    if (!added) {
      return Refuse(
          error, (*inputs)[i].path,
          "the file name equals that of " + (*inputs)[at->second].path + " without regard to case");
    }
  }
  if (inputs->size() > kLastResourceId - kFirstPayloadId + 1) {
    return Refuse(error, (*inputs)[kLastResourceId - kFirstPayloadId + 1].path,
                  "too many files: resource identifiers end at 65535");
  }
  for (Input& input : *inputs) {
    if (!Examine(&input, fixedFileTime, error)) return false;
  }
  return true;
}

std::string RecordFileName(size_t index) {
  return std::to_string(kFirstPayloadId + index) + ".rec";
}

// A resource script string: windres reads "" as a quote and \\ as a backslash.
std::string ScriptString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"')
      quoted += "\"\"";
    else if (c == '\\')
      quoted += "\\\\";
    else
      quoted += c;
  }
  return quoted + "\"";
}

bool WriteRecord(const Input& input, const fs::path& target, std::string* error) {
  File source(std::fopen(input.path.c_str(), "rb"));
  if (!source) return Refuse(error, input.path, "cannot be read: " + ErrnoText(errno));
  File out(std::fopen(target.c_str(), "wb"));
  if (!out) return Refuse(error, target.string(), "cannot be written: " + ErrnoText(errno));

  uint8_t header[kPayloadHeaderSize];
  WritePayloadHeader(header, input.fileTime, static_cast<uint32_t>(input.size),
                     static_cast<uint16_t>(input.name.size()));
  if (std::fwrite(header, 1, sizeof header, out.get()) != sizeof header ||
      std::fwrite(input.name.data(), 1, input.name.size(), out.get()) != input.name.size()) {
    return Refuse(error, target.string(), "cannot be written: " + ErrnoText(errno));
  }
  std::vector<char> buffer(1 << 16);
  uint64_t copied = 0;
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), source.get());
    if (got == 0) break;
    if (std::fwrite(buffer.data(), 1, got, out.get()) != got) {
      return Refuse(error, target.string(), "cannot be written: " + ErrnoText(errno));
    }
    copied += got;
  }
  if (std::ferror(source.get())) {
    return Refuse(error, input.path, "cannot be read: " + ErrnoText(errno));
  }
  if (copied != input.size) return Refuse(error, input.path, "changed while it was being packed");
  if (std::fclose(out.release()) != 0) {
    return Refuse(error, target.string(), "cannot be written: " + ErrnoText(errno));
  }
  return true;
}

bool WriteFragment(const std::vector<fs::path>& records, const fs::path& target,
                   std::string* error) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << "// Payload records made by exestub-tool pack, in the order they are "
         "written: the updater\n"
         "// first. RT_RCDATA from "
      << kFirstPayloadId << ", language-neutral.\nLANGUAGE 0, 0\n";
  for (size_t i = 0; i < records.size(); ++i) {
    out << (kFirstPayloadId + i) << " RCDATA " << ScriptString(records[i].string()) << "\n";
  }
  out.close();
  if (!out) return Refuse(error, target.string(), "cannot be written");
  return true;
}

// Files written so far; removed again unless the whole payload was written.
class PendingFiles {
 public:
  ~PendingFiles() {
    std::error_code ec;
    for (const fs::path& p : paths_) fs::remove(p, ec);
  }
  void Add(const fs::path& p) { paths_.push_back(p); }
  void Keep() { paths_.clear(); }

 private:
  std::vector<fs::path> paths_;
};

}  // namespace

bool PackPayload(const std::vector<std::string>& paths, const std::string& outputDir,
                 std::optional<uint64_t> fixedFileTime, std::string* error) {
  std::vector<Input> inputs;
  for (const std::string& path : paths) inputs.push_back(Input{path, BareName(path)});
  if (!CheckInputs(&inputs, fixedFileTime, error)) return false;

  std::error_code ec;
  const fs::path dir = fs::absolute(outputDir, ec);
  if (ec) return Refuse(error, outputDir, "cannot be used as the output folder: " + ec.message());
  fs::create_directories(dir, ec);
  if (ec) return Refuse(error, outputDir, "cannot be created: " + ec.message());

  // Every output is written under a temporary name first and renamed only when
  // all are complete.
  PendingFiles pending;
  std::vector<fs::path> finals;
  std::vector<fs::path> temporaries;
  for (size_t i = 0; i < inputs.size(); ++i) {
    finals.push_back(dir / RecordFileName(i));
    temporaries.push_back(dir / (RecordFileName(i) + ".tmp"));
    pending.Add(temporaries.back());
    if (!WriteRecord(inputs[i], temporaries.back(), error)) return false;
  }
  finals.push_back(dir / kPayloadFragmentName);
  temporaries.push_back(dir / (std::string(kPayloadFragmentName) + ".tmp"));
  pending.Add(temporaries.back());
  if (!WriteFragment({finals.begin(), finals.end() - 1}, temporaries.back(), error)) return false;

  for (size_t i = 0; i < finals.size(); ++i) {
    fs::rename(temporaries[i], finals[i], ec);
    if (ec) return Refuse(error, finals[i].string(), "cannot be written: " + ec.message());
  }
  pending.Keep();
  return true;
}

bool ReadPayloadList(const std::string& listPath, std::vector<std::string>* paths,
                     std::string* error) {
  std::ifstream in(listPath, std::ios::binary);
  if (!in) return Refuse(error, listPath, "the list file cannot be read: " + ErrnoText(errno));
  const fs::path base = fs::path(listPath).parent_path();
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const fs::path entry(line);
    paths->push_back(entry.is_absolute() || base.empty() ? line : (base / entry).string());
  }
  if (in.bad()) return Refuse(error, listPath, "the list file cannot be read");
  return true;
}

bool FileTimeFromSourceDateEpoch(const char* value, uint64_t* fileTime, std::string* error) {
  uint64_t seconds = 0;
  // FILETIME holds 64 bits of 100 ns units: the seconds since 1970 must stay
  // below this bound.
  constexpr uint64_t kMaxSeconds = UINT64_MAX / kTicksPerSecond - kEpochDifference;
  if (*value == 0) return Refuse(error, "SOURCE_DATE_EPOCH", "is empty");
  for (const char* p = value; *p != 0; ++p) {
    if (*p < '0' || *p > '9') {
      return Refuse(error, "SOURCE_DATE_EPOCH", "is not a decimal number of seconds");
    }
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (seconds > (kMaxSeconds - digit) / 10) {
      return Refuse(error, "SOURCE_DATE_EPOCH", "is past the range of a FILETIME");
    }
    seconds = seconds * 10 + digit;
  }
  *fileTime = (seconds + kEpochDifference) * kTicksPerSecond;
  return true;
}

namespace {

void PrintPackUsage(FILE* out) {
  std::fprintf(out,
               "usage: exestub-tool pack FILE... -o DIR\n"
               "       exestub-tool pack --list LISTFILE -o DIR\n"
               "\n"
               "Wraps each FILE into a payload record DIR/1000.rec, "
               "DIR/1001.rec, ... in the order given,\n"
               "and writes DIR/payload.rc, a resource script fragment that "
               "places them as RT_RCDATA\n"
               "1000, 1001, ... in language 0. The updater, BrelixUpdater.exe, "
               "must be the first file.\n"
               "A LISTFILE names one file per line; empty lines and lines "
               "starting with '#' are skipped,\n"
               "and relative paths are taken from the list file's folder.\n"
               "Each record's time stamp is the file's modification time, or "
               "SOURCE_DATE_EPOCH when set.\n"
               "Names must be 1 to 259 bytes of printable ASCII without '\\' "
               "or ':', not \".\" or \"..\",\n"
               "and distinct without regard to case. Nothing is written when "
               "the payload is refused.\n");
}

}  // namespace

int RunPack(int argc, char** argv, const char* sourceDateEpoch, FILE* out, FILE* err) {
  std::vector<std::string> files;
  std::string listPath;
  std::string outputDir;
  bool haveList = false;
  bool haveOutput = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintPackUsage(out);
      return 0;
    }
    if (arg == "-o" || arg == "--list") {
      if (i + 1 >= argc) {
        std::fprintf(err, "exestub-tool pack: %s needs a value\n", arg.c_str());
        return 2;
      }
      bool& seen = arg == "-o" ? haveOutput : haveList;
      if (seen) {
        std::fprintf(err, "exestub-tool pack: %s is given twice\n", arg.c_str());
        return 2;
      }
      seen = true;
      (arg == "-o" ? outputDir : listPath) = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(err, "exestub-tool pack: unknown option %s\n", arg.c_str());
      PrintPackUsage(err);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (!haveOutput || (haveList == !files.empty())) {
    std::fprintf(err, "exestub-tool pack: give -o DIR and either files or --list LISTFILE\n");
    PrintPackUsage(err);
    return 2;
  }

  std::string error;
  std::optional<uint64_t> fixedFileTime;
  if (sourceDateEpoch != nullptr && *sourceDateEpoch != 0) {
    uint64_t fileTime = 0;
    if (!FileTimeFromSourceDateEpoch(sourceDateEpoch, &fileTime, &error)) {
      std::fprintf(err, "exestub-tool pack: %s\n", error.c_str());
      return 1;
    }
    fixedFileTime = fileTime;
  }
  if (haveList && !ReadPayloadList(listPath, &files, &error)) {
    std::fprintf(err, "exestub-tool pack: %s\n", error.c_str());
    return 1;
  }
  if (!PackPayload(files, outputDir, fixedFileTime, &error)) {
    std::fprintf(err, "exestub-tool pack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace exestub::tool
