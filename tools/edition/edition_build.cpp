#include "edition/edition_build.h"

#include "edition/icon_file.h"
#include "edition/image_report.h"
#include "edition/image_verify.h"
#include "edition/payload_compression.h"
#include "edition/payload_limit.h"
#include "exestub/base/edition_contract.h"
#include "exestub/payload/payload_record.h"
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

// The parts of the sources that are checked and parsed before anything is written.
struct CheckedSources {
  std::vector<IconImage> icons;
  ResourceSectionSlot slot;
  PeImage stub;
};

// The new resource section: its data in the order they are written (the string block, the icons,
// the icon group, then the records, which are copied, or the container that holds them all), and
// where each goes.
struct SectionPlan {
  std::vector<uint8_t> strings;
  std::vector<uint8_t> group;
  std::vector<uint8_t> container;  // a compressed edition's, else empty
  size_t firstRecord = 0;          // the item index of record 1000, or of the container
  ResourceSectionLayout layout;
};

bool CheckSources(const EditionSources& sources, CheckedSources* checked, std::string* error) {
  if (std::string fault = CaptionFault(sources.strings.caption); !fault.empty()) {
    return Refuse(error, fault);
  }
  if (std::string fault = MessageTemplateFault(sources.strings.message); !fault.empty()) {
    return Refuse(error, fault);
  }
  if (!ReadIconFile(sources.icon, sources.iconLength, &checked->icons, error)) {
    return Refuse(error, "the icon: " + *error);
  }
  if (!FindResourceSectionSlot(sources.stub, sources.stubLength, &checked->slot, error) ||
      !ParsePeImage(sources.stub, sources.stubLength, &checked->stub, error)) {
    return Refuse(error, "the bootstrap: " + *error);
  }
  return true;
}

bool PlanSection(const EditionSources& sources, const CheckedSources& checked, SectionPlan* plan,
                 std::string* error) {
  plan->strings = ReportStringBlock(sources.strings);
  plan->group = IconGroupData(checked.icons, kFirstIconId);
  std::vector<ResourceItem> items;
  items.push_back(
      {kRtString, kReportStringBlock, 0, 0, static_cast<uint32_t>(plan->strings.size())});
  for (size_t i = 0; i < checked.icons.size(); ++i) {
    items.push_back(
        {kRtIcon, static_cast<uint16_t>(kFirstIconId + i), 0, 0, checked.icons[i].size});
  }
  items.push_back({kRtGroupIcon, kIconGroupId, 0, 0, static_cast<uint32_t>(plan->group.size())});
  plan->firstRecord = items.size();
  if (sources.compressionLevel) {
    if (!CompressPayload(sources.payload, *sources.compressionLevel, &plan->container, error)) {
      return false;
    }
    const std::string tooWide =
        CompressedFootprintProblem(plan->container.size(), PackedRecordsSize(sources.payload));
    if (!tooWide.empty()) return Refuse(error, tooWide);
    items.push_back({kRtRcdata, kContainerId, 0, kRecordCodePage,
                     static_cast<uint32_t>(plan->container.size())});
  }
  for (size_t i = 0; !sources.compressionLevel && i < sources.payload.size(); ++i) {
    const PayloadFile& file = sources.payload[i];
    // ExaminePayload has bounded the name to 259 bytes, the size to 32 bits and the count to the
    // identifiers up to 65535.
    const uint64_t size = kPayloadHeaderSize + file.name.size() + file.size;
    if (size > 0xFFFFFFFFu) return Refuse(error, file.path + ": too large for one resource");
    items.push_back({kRtRcdata, static_cast<uint16_t>(kFirstRecordId + i), 0, kRecordCodePage,
                     static_cast<uint32_t>(size)});
  }
  if (!LayOutResourceSection(items, checked.slot.rva, &plan->layout, error)) return false;
  // Refused before a byte is written; the limit also keeps every file offset below 4 GiB.
  static_assert(kMaxEditionBytes < kMaxImageLength);
  const std::string tooLarge = EditionSizeProblem(uint64_t{checked.slot.fileOffset} +
                                                  plan->layout.size + checked.slot.fileAlignment);
  if (!tooLarge.empty()) return Refuse(error, tooLarge);
  return true;
}

// Zeros up to the section's offset `sectionOffset`, so that the next data lands where the layout
// put it.
bool PadTo(PendingFile* out, const ResourceSectionSlot& slot, uint64_t sectionOffset,
           std::string* error) {
  return out->WriteZeros(slot.fileOffset + sectionOffset - out->written(), error);
}

// The stub's kept headers and sections, with the headers changed for the new section, up to the
// section's file offset. Gives the section's raw size.
bool WriteHead(const EditionSources& sources, const CheckedSources& checked,
               const SectionPlan& plan, PendingFile* out, uint32_t* rawSize, std::string* error) {
  const ResourceSectionSlot& slot = checked.slot;
  std::vector<uint8_t> head(sources.stub, sources.stub + slot.keptLength);
  *rawSize = InstallResourceSection(&head, slot, plan.layout.size);
  return out->Write(head.data(), head.size(), error) &&
         out->WriteZeros(slot.fileOffset - head.size(), error);
}

// The resource directory, the string block, the icons and the icon group.
bool WriteSmallResources(const EditionSources& sources, const CheckedSources& checked,
                         const SectionPlan& plan, PendingFile* out, std::string* error) {
  const std::vector<uint32_t>& at = plan.layout.dataOffsets;
  if (!out->Write(plan.layout.directory.data(), plan.layout.directory.size(), error) ||
      !PadTo(out, checked.slot, at[0], error) ||
      !out->Write(plan.strings.data(), plan.strings.size(), error)) {
    return false;
  }
  for (size_t i = 0; i < checked.icons.size(); ++i) {
    const IconImage& icon = checked.icons[i];
    if (!PadTo(out, checked.slot, at[1 + i], error) ||
        !out->Write(sources.icon + icon.offset, icon.size, error)) {
      return false;
    }
  }
  return PadTo(out, checked.slot, at[plan.firstRecord - 1], error) &&
         out->Write(plan.group.data(), plan.group.size(), error);
}

// The payload records: each a header, the name, and the file, which the system copies file to
// file, so that none of it passes through memory. Or a compressed edition's container.
bool WriteRecords(const EditionSources& sources, const CheckedSources& checked,
                  const SectionPlan& plan, PendingFile* out, std::string* error) {
  if (!plan.container.empty()) {
    return PadTo(out, checked.slot, plan.layout.dataOffsets[plan.firstRecord], error) &&
           out->Write(plan.container.data(), plan.container.size(), error);
  }
  for (size_t i = 0; i < sources.payload.size(); ++i) {
    const PayloadFile& file = sources.payload[i];
    uint8_t header[kPayloadHeaderSize];
    WritePayloadHeader(header, file.fileTime, static_cast<uint32_t>(file.size),
                       static_cast<uint16_t>(file.name.size()));
    if (!PadTo(out, checked.slot, plan.layout.dataOffsets[plan.firstRecord + i], error) ||
        !out->Write(header, sizeof header, error) ||
        !out->Write(file.name.data(), file.name.size(), error) ||
        (file.size != 0 && !out->AppendFile(file.path, file.size, file.identity, error))) {
      return false;
    }
  }
  return true;
}

// The finished file, through a mapping of it (no second copy in memory), read as verify reads
// it. The report's CheckSum is computed with the field taken as zero, so it is the one to store:
// one pass over the file gives both, and the field is read back from the file for the check.
bool StoreChecksumAndVerify(const PeImage& stub, PendingFile* out, uint64_t* length,
                            std::string* error) {
  uint8_t* view = nullptr;
  size_t size = 0;
  if (!out->Map(&view, &size, error)) return false;
  ImageReport report;
  if (!ReadImageReport(view, size, &report, error)) {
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
  *length = size;
  return true;
}

}  // namespace

bool BuildEdition(const EditionSources& sources, PendingFile* out, EditionSummary* summary,
                  std::string* error) {
  CheckedSources checked;
  SectionPlan plan;
  uint32_t rawSize = 0;
  if (!CheckSources(sources, &checked, error) || !PlanSection(sources, checked, &plan, error) ||
      !WriteHead(sources, checked, plan, out, &rawSize, error) ||
      !WriteSmallResources(sources, checked, plan, out, error) ||
      !WriteRecords(sources, checked, plan, out, error) ||
      !PadTo(out, checked.slot, rawSize, error) ||
      !StoreChecksumAndVerify(checked.stub, out, &summary->length, error)) {
    return false;
  }
  summary->records = sources.payload.size();
  summary->icons = checked.icons.size();
  if (!plan.container.empty()) {
    summary->decodedSize = PackedRecordsSize(sources.payload);
    summary->containerSize = plan.container.size();
  }
  return true;
}

}  // namespace exestub::tool
