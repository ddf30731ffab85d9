/*
 * Turns file paths into the checked PayloadFile entries that an edition is built from. The paths
 * can come from a folder (ListPayloadFolder) or a list file (ReadPayloadList); ExaminePayload then
 * names and checks them. Rules on names and order are tested first, and only then is each file
 * opened and its size, identity and time recorded. The order of the paths is kept and never
 * repaired, so the updater must already be first, which the folder listing sees to by sorting.
 * Each function stops at the first fault, with one line in `*error`.
 */
#include "edition/payload_inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "edition/payload_limit.h"
#include "edition/payload_name.h"
#include "exestub/base/edition_contract.h"
#include "exestub/payload/payload_record.h"
#include "io/file_system.h"
#include "io/whole_file.h"

namespace exestub::tool {
namespace {

// Resource identifiers are 16 bits wide.
constexpr uint32_t kLastResourceId = 0xFFFF;
// Seconds from 1601-01-01 to 1970-01-01, and FILETIME units per second.
constexpr uint64_t kEpochDifference = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

// "in/a.dll" gives "a.dll"; a path without a separator is its own name.
std::string BareName(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The broken name rule, or empty when the name is acceptable.
std::string NameRule(const std::string& name) {
  const std::string problem = PayloadNameProblem(name);
  return problem.empty() ? "" : "the file name " + problem;
}

// `path` is whatever the message is about, which can also be a folder or the name of an
// environment variable.
bool Refuse(std::string* error, const std::string& path, const std::string& rule) {
  *error = path + ": " + rule;
  return false;
}

std::string ErrnoText(int code) { return std::strerror(code); }

// Checks that the file is a regular file that can be opened and whose size fits dataSize, and
// records size and time.
bool Examine(PayloadFile* input, std::optional<uint64_t> fixedFileTime, std::string* error) {
  FileInfo info;
  std::string reason;
  // A missing file is not a failure of this call but a kind of its own, handled below with the
  // system's text for ENOENT.
  if (!ExamineFile(input->path, false, &info, &reason)) {
    return Refuse(error, input->path, "cannot be read: " + reason);
  }
  if (info.kind == FileKind::kLink) {
    return Refuse(error, input->path, "is a link; name the file it leads to");
  }
  if (info.kind == FileKind::kMissing) {
    return Refuse(error, input->path, "cannot be read: " + ErrnoText(ENOENT));
  }
  if (info.kind != FileKind::kRegular)
    return Refuse(error, input->path, "cannot be read: not a file");
  // 4294967295 bytes still pass. CompressPayload relies on this bound when it narrows the size to
  // 32 bits.
  if (info.size > UINT32_MAX) {
    return Refuse(
        error, input->path,
        "is " + std::to_string(info.size) + " bytes long, too large for the 32-bit dataSize");
  }
  // Opened only to prove that the file can be read, so that a lack of permission shows up now; the
  // view closes when the function returns.
  MappedFile file;
  if (!file.Open(input->path, &reason, /*followLink=*/false))
    return Refuse(error, input->path, "cannot be read: " + reason);
  // CompressPayload compares size and identity again when it reads the data, to notice a file that
  // was changed or replaced in between.
  input->size = info.size;
  input->identity = info.identity;
  input->fileTime = fixedFileTime ? *fixedFileTime : info.modificationTime;
  return true;
}

// The rules run from cheap to costly: all the names are judged before the first file is touched.
// The later steps may assume that each name is acceptable.
bool CheckPayloadFiles(std::vector<PayloadFile>* inputs, std::optional<uint64_t> fixedFileTime,
                       std::string* error) {
  for (PayloadFile& input : *inputs) {
    const std::string rule = NameRule(input.name);
    if (!rule.empty()) return Refuse(error, input.path, rule);
  }
  // The size of the list stands for "none found yet", as no entry has that index.
  size_t updaterIndex = inputs->size();
  for (size_t i = 0; i < inputs->size(); ++i) {
    // Compared byte for byte, so a file whose name differs only in case is not taken for the
    // updater.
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
  // Refused instead of moved to the front, so that the records keep the order the caller gave.
  if (updaterIndex != 0) {
    return Refuse(error, (*inputs)[updaterIndex].path,
                  "the updater must be the first file, ahead of " + (*inputs)[0].path);
  }
  // Maps each folded name to the index of its first file, so that the message can name both paths:
  // "A.dll" and "a.dll" collide.
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < inputs->size(); ++i) {
    const auto [at, added] = seen.emplace(FoldedPayloadName((*inputs)[i].name), i);
    if (!added) {
      return Refuse(
          error, (*inputs)[i].path,
          "the file name equals that of " + (*inputs)[at->second].path + " without regard to case");
    }
  }
  // One identifier per file from 1000 to 65535 leaves room for 64536 files; index 64536 is the
  // first file too many and is the one named.
  if (inputs->size() > kLastResourceId - kFirstRecordId + 1) {
    return Refuse(error, (*inputs)[kLastResourceId - kFirstRecordId + 1].path,
                  "too many files: resource identifiers end at 65535");
  }
  // Adds up the same header, name and data bytes as PackedRecordsSize, here to hold them against
  // the payload limit.
  uint64_t payload = 0;
  for (PayloadFile& input : *inputs) {
    if (!Examine(&input, fixedFileTime, error)) return false;
    payload += kPayloadHeaderSize + input.name.size() + input.size;
  }
  // The message carries no path, because the total is at fault and not one file.
  const std::string tooLarge = PayloadSizeProblem(payload);
  if (!tooLarge.empty()) {
    *error = tooLarge;
    return false;
  }
  return true;
}

}  // namespace

// Clears `*files` first. After a failure it holds entries that may lack size, identity and time,
// so it must not be used then.
bool ExaminePayload(const std::vector<std::string>& paths, std::optional<uint64_t> fixedFileTime,
                    std::vector<PayloadFile>* files, std::string* error) {
  files->clear();
  for (const std::string& path : paths) {
    PayloadFile file;
    file.path = path;
    file.name = BareName(path);
    files->push_back(std::move(file));
  }
  return CheckPayloadFiles(files, fixedFileTime, error);
}

// `*paths` is filled only after every entry has passed, so a failure leaves it empty. An entry
// that is not a regular file is refused, not skipped, so nothing in the folder is left out
// silently.
bool ListPayloadFolder(const std::string& folder, std::vector<std::string>* paths,
                       std::string* error) {
  paths->clear();
  Directory dir;
  std::vector<std::string> names;
  std::string reason;
  if (!dir.Open(folder, &reason) || !dir.List(&names, &reason)) {
    return Refuse(error, folder, "cannot be read as a folder: " + reason);
  }
  for (const std::string& name : names) {
    FileInfo info;
    if (!dir.Examine(name, &info, &reason)) {
      return Refuse(error, JoinPath(folder, name), "cannot be read: " + reason);
    }
    if (info.kind == FileKind::kLink) {
      return Refuse(error, JoinPath(folder, name),
                    "is a link; the payload folder holds files only");
    }
    if (info.kind == FileKind::kDirectory) {
      return Refuse(error, JoinPath(folder, name),
                    "is a folder; the payload is one flat folder of files");
    }
    if (info.kind != FileKind::kRegular) {
      return Refuse(error, JoinPath(folder, name), "is not a regular file");
    }
  }
  // The updater first, the rest in byte order of their names: the same on every file system.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // When exactly one of the two is the updater, it goes first; otherwise the bytes decide, which
    // puts "B.dll" before "a.dll". This keeps the strict ordering that std::sort requires.
    if ((a == kUpdaterName) != (b == kUpdaterName)) return a == kUpdaterName;
    return a < b;
  });
  for (const std::string& name : names) paths->push_back(JoinPath(folder, name));
  return true;
}

// Reads one path per line and keeps their order. Unlike ListPayloadFolder it adds to `*paths`
// without clearing it.
bool ReadPayloadList(const std::string& listPath, std::vector<std::string>* paths,
                     std::string* error) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadWholeFile(listPath, &bytes, &reason)) {
    return Refuse(error, listPath, "the list file cannot be read: " + reason);
  }
  const size_t slash = LastSeparator(listPath);
  // Keeps the separator, so that a line can simply be appended: in "lists/all.txt" the line
  // "a.dll" becomes "lists/a.dll".
  const std::string base = slash == std::string::npos ? "" : listPath.substr(0, slash + 1);
  size_t from = 0;
  const std::string text(bytes.begin(), bytes.end());
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // The last line may lack its newline; `from` then moves past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    from = end + 1;
    // Accepts lists with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A comment needs its # in the first column. Spaces are not trimmed, so they count as part of
    // the path.
    if (line.empty() || line[0] == '#') continue;
    paths->push_back(IsAbsolutePath(line) || base.empty() ? line : base + line);
  }
  return true;
}

// `value` must be a terminated string, not null. `*fileTime` is written only on success.
bool FileTimeFromSourceDateEpoch(const char* value, uint64_t* fileTime, std::string* error) {
  uint64_t seconds = 0;
  // FILETIME holds 64 bits of 100 ns units: the seconds since 1970 must stay
  // below this bound.
  constexpr uint64_t kMaxSeconds = UINT64_MAX / kTicksPerSecond - kEpochDifference;
  // Without this test an empty value would pass through the loop as 0 and mean 1970.
  if (*value == 0) return Refuse(error, "SOURCE_DATE_EPOCH", "is empty");
  for (const char* p = value; *p != 0; ++p) {
    if (*p < '0' || *p > '9') {
      return Refuse(error, "SOURCE_DATE_EPOCH", "is not a decimal number of seconds");
    }
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tested before multiplying, so that `seconds` cannot overflow. The bound works out to
    // 1833029933770 seconds, and up to there the final conversion to 100 ns units fits in 64 bits
    // too. An input of 0 becomes 116444736000000000.
    if (seconds > (kMaxSeconds - digit) / 10) {
      return Refuse(error, "SOURCE_DATE_EPOCH", "is past the range of a FILETIME");
    }
    seconds = seconds * 10 + digit;
  }
  *fileTime = (seconds + kEpochDifference) * kTicksPerSecond;
  return true;
}

}  // namespace exestub::tool
