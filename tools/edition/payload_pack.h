// The record builder: wraps payload files into payload records and lists them
// as resources.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "exestub/base/edition_contract.h"

namespace exestub::tool {

// The name of the resource script fragment that PackPayload writes into its
// output directory.
constexpr char kPayloadFragmentName[] = "payload.rc";

// Writes, for paths[i], the record file "<1000 + i>.rec" into `outputDir`
// (created when missing), and the fragment payload.rc that places them as
// RT_RCDATA 1000, 1001, ... in language 0, naming each record file by its
// absolute path. A record's name is the bare name of its path (the part behind
// the last '/'); its fileTime is `fixedFileTime` when given, else the file's
// modification time. Refuses, before anything is written, when a name is empty
// or longer than 259 bytes, holds anything but printable 7-bit ASCII, a '\\' or
// a ':', or is "." or ".."; when two names are equal without regard to case;
// when no file or more than one is named "BrelixUpdater.exe", or it is not the
// first; when a file cannot be read or its size does not fit 32 bits; when
// there are more files than 16-bit identifiers from 1000 on. Returns false with
// `error` naming the file and the broken rule; a failure while writing removes
// what this call wrote, so no partial output is left either way.
[[nodiscard]] bool PackPayload(const std::vector<std::string>& paths, const std::string& outputDir,
                               std::optional<uint64_t> fixedFileTime, std::string* error);

// A payload file as a record will hold it.
struct PayloadFile {
  std::string path;
  std::string name;  // the bare name of path, the record's name
  uint64_t size = 0;
  uint64_t fileTime = 0;
};

// Checks `paths` as PackPayload does (the same rules, refused before anything is written) and
// gives each file's name, size and time stamp in `*files`, in the same order.
[[nodiscard]] bool ExaminePayload(const std::vector<std::string>& paths,
                                  std::optional<uint64_t> fixedFileTime,
                                  std::vector<PayloadFile>* files, std::string* error);

// The paths of every file in `folder`, the updater first and the rest in byte order of their
// names. False with `error` naming the entry for a subfolder, a link or anything that is not a
// regular file (the payload is one flat folder), or when the folder cannot be read.
[[nodiscard]] bool ListPayloadFolder(const std::string& folder, std::vector<std::string>* paths,
                                     std::string* error);

// Reads a list file: one path per line; a trailing carriage return is dropped,
// and empty lines and lines starting with '#' are skipped. A relative path is
// taken relative to the list file's folder.
[[nodiscard]] bool ReadPayloadList(const std::string& listPath, std::vector<std::string>* paths,
                                   std::string* error);

// The FILETIME (100 ns units since 1601-01-01 UTC) of SOURCE_DATE_EPOCH's
// value: decimal seconds since 1970-01-01 UTC. False, with `error` set, for
// anything but a run of decimal digits or a value past the FILETIME range.
[[nodiscard]] bool FileTimeFromSourceDateEpoch(const char* value, uint64_t* fileTime,
                                               std::string* error);

}  // namespace exestub::tool
