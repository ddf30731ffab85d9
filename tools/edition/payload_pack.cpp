#include "edition/payload_pack.h"

#include <cstring>

#include "exestub/base/edition_contract.h"
#include "exestub/payload/payload_record.h"
#include "io/file_system.h"
#include "io/output_file.h"
#include "io/whole_file.h"

namespace exestub::tool {
namespace {

// The lock file that keeps two packs out of one folder at once, the prefix of the generation
// folders that hold the records, and the fragment's line that names its generation.
constexpr char kPackLockName[] = ".exestub-pack.lock";
constexpr char kRecordsPrefix[] = "records-";
constexpr char kRecordsMarker[] = "// records: ";

bool Refuse(std::string* error, const std::string& path, const std::string& rule) {
  *error = path + ": " + rule;
  return false;
}

std::string RecordFileName(size_t index) { return std::to_string(kFirstRecordId + index) + ".rec"; }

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

bool WriteRecord(const PayloadFile& input, const Directory& folder, const std::string& name,
                 std::string* error) {
  MappedFile source;
  std::string reason;
  if (!source.Open(input.path, &reason, false))
    return Refuse(error, input.path, "cannot be read: " + reason);
  if (source.info().identity != input.identity || source.size() != input.size)
    return Refuse(error, input.path, "changed while it was being packed");
  uint8_t header[kPayloadHeaderSize];
  WritePayloadHeader(header, input.fileTime, static_cast<uint32_t>(input.size),
                     static_cast<uint16_t>(input.name.size()));
  PendingFile out;
  if (!out.Create(folder, 0644, &reason) || !out.Write(header, sizeof header, &reason) ||
      !out.Write(input.name.data(), input.name.size(), &reason) ||
      !out.Write(source.data(), source.size(), &reason) || !out.Commit(name, &reason)) {
    return Refuse(error, JoinPath(folder.path(), name), "cannot be written: " + reason);
  }
  return true;
}

// The fragment names the records by their absolute paths, inside the generation folder `records`,
// which its marker line names too.
std::string FragmentText(const std::string& records, const std::vector<std::string>& paths) {
  std::string text =
      "// Payload records made by exestub-tool pack, in the order they are written: the updater\n"
      "// first. RT_RCDATA from " +
      std::to_string(kFirstRecordId) + ", language-neutral.\n" + kRecordsMarker + records +
      "\nLANGUAGE 0, 0\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    text += std::to_string(kFirstRecordId + i) + " RCDATA " + ScriptString(paths[i]) + "\n";
  }
  return text;
}

// The generation folder the fragment in `dir` names, or "" (no fragment, or not one of ours).
std::string CurrentRecords(const std::string& dir) {
  std::vector<uint8_t> bytes;
  std::string ignored;
  FileInfo info;
  const std::string fragment = JoinPath(dir, kPayloadFragmentName);
  if (!ExamineFile(fragment, false, &info, &ignored) || info.kind != FileKind::kRegular ||
      info.size > (1u << 24) || !ReadWholeFile(fragment, &bytes, &ignored)) {
    return "";
  }
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find(kRecordsMarker);
  if (at == std::string::npos) return "";
  const size_t from = at + std::strlen(kRecordsMarker);
  return text.substr(from, text.find('\n', from) - from);
}

// Removes a generation folder: the files in it (never what a link there points to), then itself.
// What cannot be removed (a folder someone put there) stays.
void RemoveRecords(const Directory& dir, const std::string& records) {
  Directory folder;
  std::vector<std::string> names;
  std::string ignored;
  if (folder.Open(JoinPath(dir.path(), records), &ignored) && folder.List(&names, &ignored)) {
    for (const std::string& name : names) folder.RemoveFile(name);
  }
  folder.Close();
  dir.RemoveEmptyDirectory(records);
}

bool IsRecordsFolderName(const std::string& name) {
  const size_t prefix = std::strlen(kRecordsPrefix);
  if (name.size() != prefix + 8 || name.compare(0, prefix, kRecordsPrefix) != 0) return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

bool PackPayload(const std::vector<std::string>& paths, const std::string& outputDir,
                 std::optional<uint64_t> fixedFileTime, std::string* error) {
  std::vector<PayloadFile> inputs;
  if (!ExaminePayload(paths, fixedFileTime, &inputs, error)) return false;

  std::string reason;
  std::string dirPath;
  if (!AbsolutePath(outputDir, &dirPath, &reason)) {
    return Refuse(error, outputDir, "cannot be used as the output folder: " + reason);
  }
  OutputFolder output;
  if (!output.Open(dirPath, &reason)) {
    return Refuse(error, outputDir, "cannot be used as the output folder: " + reason);
  }
  // The folder holds the lock file from here on, whatever happens.
  output.Keep();
  Directory& dir = output.directory();
  // One pack at a time in a folder: a second one waits here until the first has finished.
  if (!dir.Lock(kPackLockName, &reason))
    return Refuse(error, outputDir, "cannot be locked: " + reason);

  // The new records go into a fresh generation folder; the fragment, renamed over the old one in
  // one step, switches from the old set to the new one.
  std::string records;
  if (!dir.MakeFreshDirectory(kRecordsPrefix, &records, &reason)) {
    return Refuse(error, outputDir, "cannot be written: " + reason);
  }
  bool written = false;
  {
    Directory folder;
    std::vector<std::string> recordPaths;
    if (folder.Open(JoinPath(dirPath, records), &reason)) {
      written = true;
      for (size_t i = 0; i < inputs.size() && written; ++i) {
        written = WriteRecord(inputs[i], folder, RecordFileName(i), error);
        recordPaths.push_back(JoinPath(folder.path(), RecordFileName(i)));
      }
      if (written && !folder.Flush(&reason)) {
        written = Refuse(error, folder.path(), "cannot be written: " + reason);
      }
    } else {
      Refuse(error, outputDir, "cannot be written: " + reason);
    }
    if (written) {
      const std::string text = FragmentText(records, recordPaths);
      PendingFile fragment;
      const std::string previous = CurrentRecords(dirPath);
      if (!fragment.Create(dir, 0644, &reason) ||
          !fragment.Write(text.data(), text.size(), &reason) ||
          !fragment.Commit(kPayloadFragmentName, &reason) || !dir.Flush(&reason)) {
        written = Refuse(error, JoinPath(dirPath, kPayloadFragmentName),
                         "cannot be written: " + reason + "; the previous output stays");
      } else {
        // Generations of earlier runs (and of runs that were killed) go; the one the previous
        // fragment named stays for one run more, for a reader that read that fragment just now.
        std::vector<std::string> names;
        if (dir.List(&names, &reason)) {
          for (const std::string& name : names) {
            if (IsRecordsFolderName(name) && name != records && name != previous) {
              RemoveRecords(dir, name);
            }
          }
        }
      }
    }
  }
  if (!written) RemoveRecords(dir, records);
  return written;
}

}  // namespace exestub::tool
