#include "edition/edition_build.h"

#include "edition/icon_file.h"
#include "edition/image_report.h"
#include "edition/image_verify.h"
#include "exestub/base/edition_contract.h"
#include "exestub/payload/payload_record.h"
#include "io/file_system.h"
#include "pe/pe_image.h"
#include "pe/resource_directory.h"
#include "pe/resource_section.h"

namespace exestub::tool {
namespace {

constexpr uint16_t kFirstIconId = 1;

bool Refuse(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

}  // namespace

bool BuildEdition(const EditionSources& sources, const std::string& outputPath,
                  EditionSummary* summary, std::string* error) {
  if (std::string fault = CaptionFault(sources.strings.caption); !fault.empty()) {
    return Refuse(error, fault);
  }
  if (std::string fault = MessageTemplateFault(sources.strings.message); !fault.empty()) {
    return Refuse(error, fault);
  }
  std::vector<IconImage> icons;
  if (!ReadIconFile(sources.icon, sources.iconLength, &icons, error)) {
    return Refuse(error, "the icon: " + *error);
  }
  ResourceSectionSlot slot;
  PeImage stub;
  if (!FindResourceSectionSlot(sources.stub, sources.stubLength, &slot, error) ||
      !ParsePeImage(sources.stub, sources.stubLength, &stub, error)) {
    return Refuse(error, "the bootstrap: " + *error);
  }

  // The data in the order they are written: the small ones, then the records, which are copied.
  const std::vector<uint8_t> strings = ReportStringBlock(sources.strings);
  const std::vector<uint8_t> group = IconGroupData(icons, kFirstIconId);
  std::vector<ResourceItem> items;
  items.push_back({kRtString, kReportStringBlock, 0, 0, static_cast<uint32_t>(strings.size())});
  for (size_t i = 0; i < icons.size(); ++i) {
    items.push_back({kRtIcon, static_cast<uint16_t>(kFirstIconId + i), 0, 0, icons[i].size});
  }
  items.push_back({kRtGroupIcon, kIconGroupId, 0, 0, static_cast<uint32_t>(group.size())});
  const size_t firstRecord = items.size();
  for (size_t i = 0; i < sources.payload.size(); ++i) {
    const PayloadFile& file = sources.payload[i];
    // ExaminePayload has bounded the name to 259 bytes, the size to 32 bits and the count to the
    // identifiers up to 65535.
    const uint64_t size = kPayloadHeaderSize + file.name.size() + file.size;
    if (size > 0xFFFFFFFFu) return Refuse(error, file.path + ": too large for one resource");
    items.push_back({kRtRcdata, static_cast<uint16_t>(kFirstRecordId + i), 0, kRecordCodePage,
                     static_cast<uint32_t>(size)});
  }
  ResourceSectionLayout layout;
  if (!LayOutResourceSection(items, slot.rva, &layout, error)) return false;
  if (uint64_t{slot.fileOffset} + layout.size + slot.fileAlignment > kMaxImageLength) {
    return Refuse(error, "the edition would reach 4 GiB");
  }

  std::vector<uint8_t> head(sources.stub, sources.stub + slot.keptLength);
  const uint32_t rawSize = InstallResourceSection(&head, slot, layout.size);

  // The output goes to a temporary file beside it, renamed into place once it has passed.
  const size_t slash = outputPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : outputPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? outputPath : outputPath.substr(slash + 1);
  Directory directory;
  PendingFile out;
  if (!directory.Open(folder, error) || !out.Create(directory, 0644, error) ||
      !out.Write(head.data(), head.size(), error) ||
      !out.WriteZeros(slot.fileOffset - head.size(), error) ||
      !out.Write(layout.directory.data(), layout.directory.size(), error)) {
    return false;
  }
  const auto padTo = [&](uint64_t sectionOffset) {
    return out.WriteZeros(slot.fileOffset + sectionOffset - out.written(), error);
  };
  if (!padTo(layout.dataOffsets[0]) || !out.Write(strings.data(), strings.size(), error)) {
    return false;
  }
  for (size_t i = 0; i < icons.size(); ++i) {
    if (!padTo(layout.dataOffsets[1 + i]) ||
        !out.Write(sources.icon + icons[i].offset, icons[i].size, error)) {
      return false;
    }
  }
  if (!padTo(layout.dataOffsets[firstRecord - 1]) ||
      !out.Write(group.data(), group.size(), error)) {
    return false;
  }
  for (size_t i = 0; i < sources.payload.size(); ++i) {
    const PayloadFile& file = sources.payload[i];
    uint8_t header[kPayloadHeaderSize];
    WritePayloadHeader(header, file.fileTime, static_cast<uint32_t>(file.size),
                       static_cast<uint16_t>(file.name.size()));
    // Each payload file is copied by the system, file to file: none of it passes through memory.
    if (!padTo(layout.dataOffsets[firstRecord + i]) || !out.Write(header, sizeof header, error) ||
        !out.Write(file.name.data(), file.name.size(), error) ||
        (file.size != 0 && !out.AppendFile(file.path, file.size, error))) {
      return false;
    }
  }
  if (!padTo(rawSize)) return false;

  // The finished file, through a mapping of it (no second copy in memory), read as verify reads
  // it. The report's CheckSum is computed with the field taken as zero, so it is the one to store:
  // one pass over the file gives both, and the field is read back from the file for the check.
  uint8_t* view = nullptr;
  size_t length = 0;
  if (!out.Map(&view, &length, error)) return false;
  ImageReport report;
  if (!ReadImageReport(view, length, &report, error)) {
    return Refuse(error, "the edition made is no image the tools can read: " + *error);
  }
  WriteLe32(view + stub.checksumOffset, report.computedChecksum);
  report.pe.checksum = ReadLe32(view + stub.checksumOffset);
  const std::vector<std::string> faults = VerifyImage(view, report, VerifyOptions{});
  if (!faults.empty()) {
    std::string text = "the edition made fails verify: " + faults[0];
    for (size_t i = 1; i < faults.size(); ++i) text += "; " + faults[i];
    return Refuse(error, text);
  }
  if (!out.Commit(name, error) || !directory.Flush(error)) return false;
  summary->length = length;
  summary->records = sources.payload.size();
  summary->icons = icons.size();
  return true;
}

}  // namespace exestub::tool
