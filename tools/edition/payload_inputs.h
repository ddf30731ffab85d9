// The payload as `build` takes it in: a folder or a list file turned into paths, each path checked
// against the payload's rules and examined for its size and time stamp.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace exestub::tool {

// A payload file as a record will hold it.
struct PayloadFile {
  std::string path;
  std::string name;  // the bare name of path, the record's name
  uint64_t size = 0;
  uint64_t fileTime = 0;
  FileIdentity identity;  // the file examined: the one a build copies, or it stops
};

// Checks `paths` and gives each file's name, size and time stamp in `*files`, in the same order. A
// record's name is the bare name of its path (the part behind the last separator); its fileTime is
// `fixedFileTime` when given, else the file's modification time. Refuses when a name breaks the
// payload-name rule (payload_name.h); when two names are equal without regard to case; when no
// file or more than one is named "BrelixUpdater.exe", or it is not the first; when a path names a
// link (payload files are read as the entries named, never through a link); when a file cannot
// be read or its size does not fit 32 bits; when there are more files than 16-bit identifiers
// from 1000 on; when the payload is larger than payload_limit.h allows. Returns false with `error`
// naming the file and the broken rule.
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
