#include "edition/record_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "io/whole_file.h"

namespace exestub::tool {
namespace {

std::string FoldAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool PlanExtraction(const ImageReport& report, std::vector<PlannedFile>* files,
                    std::string* error) {
  files->clear();
  // One resource per RT_RCDATA name, as the enumeration visits it.
  std::vector<const ResourceInfo*> visited;
  for (const ResourceInfo& info : report.resources) {
    if (!IsId(info.entry.type, kRtRcdata)) continue;
    const ResourceInfo** same = nullptr;
    for (const ResourceInfo*& earlier : visited) {
      const ResourceKey& a = earlier->entry.name;
      const ResourceKey& b = info.entry.name;
      if (a.isName == b.isName && (a.isName ? a.name == b.name : a.id == b.id)) same = &earlier;
    }
    if (same == nullptr) {
      visited.push_back(&info);
    } else if (IsId(info.entry.language, 0) && !IsId((*same)->entry.language, 0)) {
      *same = &info;
    }
  }

  std::vector<PlannedFile> plan;
  std::map<std::string, std::string> spelling;  // folded name -> the name first written
  for (const ResourceInfo* info : visited) {
    const std::string where = "RT_RCDATA " + KeyText(info->entry.name);
    if (!info->entry.dataInFile) {
      *error = where + ": data lies outside the file";
      return false;
    }
    if (info->recordKind == PayloadRecordKind::kNotARecord) continue;
    if (info->recordKind == PayloadRecordKind::kTruncated) {
      *error = where + ": payload record shorter than its header, name and data";
      return false;
    }
    const std::string& stored = info->record.name;
    if (!IsContainedPayloadName(reinterpret_cast<const uint8_t*>(stored.data()), stored.size())) {
      *error = where + ": name \"" + EscapedBytes(stored) + "\" would leave the directory";
      return false;
    }
    // The file system sees the name up to its first zero byte.
    const std::string name = stored.substr(0, stored.find('\0'));
    if (name.empty()) {
      *error = where + ": empty file name";
      return false;
    }
    const auto [at, fresh] = spelling.emplace(FoldAscii(name), name);
    plan.push_back({at->second, info->record.dataOffset, info->record.dataSize});
  }
  *files = std::move(plan);
  return true;
}

bool WritePlannedFiles(const uint8_t* view, const std::string& directory,
                       const std::vector<PlannedFile>& files, std::string* error) {
  FileDescriptor dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    *error = "cannot open directory '" + directory + "': " + std::strerror(errno);
    return false;
  }
  std::set<std::string> created;
  auto fail = [&](const std::string& name, int code) {
    *error = "cannot write '" + directory + "/" + EscapedBytes(name) + "': " + std::strerror(code);
    for (const std::string& path : created) unlinkat(dir.get(), path.c_str(), 0);
    return false;
  };
  for (const PlannedFile& file : files) {
    struct stat info;
    const bool existed = fstatat(dir.get(), file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    FileDescriptor out(openat(dir.get(), file.name.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) return fail(file.name, errno);
    if (!existed) created.insert(file.name);
    if (!WriteAll(out.get(), view + file.dataOffset, file.dataSize)) return fail(file.name, errno);
    if (!out.Close()) return fail(file.name, errno);
  }
  return true;
}

}  // namespace exestub::tool
