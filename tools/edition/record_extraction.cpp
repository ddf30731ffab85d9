#include "edition/record_extraction.h"

#include <map>
#include <set>

#include "edition/payload_name.h"

namespace exestub::tool {
namespace {

// The file a record gives, as the bootstrap writes it, or false with the reason in `*error`.
bool PlanRecord(const std::string& where, const RecordInfo& record,
                std::map<std::string, std::string>* spelling, std::vector<PlannedFile>* plan,
                std::string* error) {
  const std::string& name = record.name;
  // The bootstrap hands an empty name to CreateFileA, which refuses it; every other name it
  // writes or refuses by the payload name rule.
  if (name.empty()) {
    *error = where + ": empty file name";
    return false;
  }
  const std::string problem = PayloadNameProblem(name);
  if (!problem.empty()) {
    *error = where + ": name \"" + EscapedBytes(name) + "\" " + problem;
    return false;
  }
  const auto [at, fresh] = spelling->emplace(FoldedPayloadName(name), name);
  plan->push_back({at->second, record.dataOffset, record.dataSize});
  return true;
}

// A compressed edition's files: the container's records, all or none.
bool PlanContainer(const ImageReport& report, std::vector<PlannedFile>* files, std::string* error) {
  const ContainerReport& c = *report.container;
  const std::string where = "RT_RCDATA " + KeyText(c.entry.name);
  if (c.kind != PayloadContainerKind::kContainer || !c.decodeFault.empty()) {
    *error = where + ": " + c.decodeFault;
    return false;
  }
  if (!c.recordsFault.empty()) {
    *error = where + ": " + c.recordsFault;
    return false;
  }
  std::vector<PlannedFile> plan;
  std::map<std::string, std::string> spelling;
  for (size_t i = 0; i < c.records.size(); ++i) {
    const std::string record = "record " + std::to_string(i + 1) + " of the container";
    if (!PlanRecord(record, c.records[i], &spelling, &plan, error)) return false;
  }
  *files = std::move(plan);
  return true;
}

}  // namespace

const uint8_t* PlannedBytes(const uint8_t* view, const ImageReport& report) {
  return report.container ? report.container->decoded.data() : view;
}

bool PlanExtraction(const ImageReport& report, std::vector<PlannedFile>* files,
                    std::string* error) {
  files->clear();
  if (report.container) return PlanContainer(report, files, error);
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
    if (!PlanRecord(where, info->record, &spelling, &plan, error)) return false;
  }
  *files = std::move(plan);
  return true;
}

bool WritePlannedFiles(const uint8_t* view, const Directory& dir,
                       const std::vector<PlannedFile>& files, std::string* error,
                       const std::vector<InputFile>& inputs) {
  std::set<std::string> created;
  for (const PlannedFile& file : files) {
    FileInfo info;
    if (!dir.Examine(file.name, &info, error)) return false;
    // The names are the image's, not the user's: a link of that name is refused, not followed.
    // Named with '/' on every platform, so that both tools say the same.
    if (!CheckReplaceable(dir.path() + "/" + EscapedBytes(file.name), info, inputs, error)) {
      return false;
    }
    if (info.kind == FileKind::kMissing) created.insert(file.name);
  }

  std::vector<std::unique_ptr<PendingFile>> pending;
  for (const PlannedFile& file : files) {
    pending.push_back(std::make_unique<PendingFile>());
    PendingFile& out = *pending.back();
    if (!out.Create(dir, 0644, error) || !out.Write(view + file.dataOffset, file.dataSize, error) ||
        !out.Close(error)) {
      return false;  // the destructors remove every temporary file
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (!pending[i]->Commit(files[i].name, error)) {
      for (const std::string& name : created) dir.RemoveFile(name);
      return false;
    }
  }
  return dir.Flush(error);
}

}  // namespace exestub::tool
