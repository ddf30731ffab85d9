#include "cli/report_text.h"

#include <algorithm>
#include <cinttypes>

#include "cli/report_format.h"

namespace exestub::tool {
namespace {

std::string RecordKindText(const ResourceInfo& info) {
  if (!IsId(info.entry.type, kRtRcdata)) return "";
  if (!info.entry.dataInFile) return "  (data outside the file)";
  if (info.recordKind == PayloadRecordKind::kTruncated) {
    return "  (payload record magic, but truncated)";
  }
  return "  (not a payload record)";
}
}  // namespace

std::string FormatReportText(const std::string& path, const ImageReport& r) {
  std::string out = "image: " + path + "\n";
  out += Printf("format: %zu bytes, %s, machine 0x%04x, subsystem %u, %zu sections\n", r.length,
                r.pe.optionalMagic == kPe32Magic ? "PE32" : "PE32+", r.pe.machine, r.pe.subsystem,
                r.pe.sections.size());
  out += Printf("checksum: stored 0x%08x, computed 0x%08x", r.pe.checksum, r.computedChecksum);
  const ChecksumMatch match = StoredChecksumMatch(r);
  if (!r.untaggedChecksums.empty()) {
    // The untagged CheckSum the stored one is, or the usual one.
    out += Printf(", without the tag block 0x%08x",
                  match == ChecksumMatch::kUntagged ? r.pe.checksum : r.untaggedChecksums[0]);
  }
  switch (match) {
    case ChecksumMatch::kOwn:
      out += r.untaggedChecksums.empty() ? "\n" : ": the stored one is the image's own\n";
      break;
    case ChecksumMatch::kUntagged:
      out += ": the stored one is the image's without its tag block\n";
      break;
    case ChecksumMatch::kNeither:
      out += "  (differ)\n";
      break;
  }

  out += "payload records (RT_RCDATA):\n";
  size_t records = 0;
  int nameWidth = 0;  // the quoted names line up
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind != PayloadRecordKind::kRecord) continue;
    nameWidth = std::max(nameWidth, int(EscapedBytes(info.record.name).size()) + 2);
  }
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind != PayloadRecordKind::kRecord) continue;
    ++records;
    const ResourceEntry& e = info.entry;
    out += Printf(
        "  %-6s %-*s  dataSize %-9u fileTime %s  language %s  codepage %u", KeyText(e.name).c_str(),
        nameWidth, ("\"" + EscapedBytes(info.record.name) + "\"").c_str(), info.record.dataSize,
        FileTimeText(info.record.fileTime).c_str(), KeyText(e.language).c_str(), e.codePage);
    if (info.record.version != kPayloadVersion || info.record.flags != 0) {
      out += Printf("  version %u flags 0x%x", info.record.version, info.record.flags);
    }
    out += "\n";
  }
  if (records == 0) out += "  none\n";

  out += "other resources:\n";
  size_t others = 0;
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind == PayloadRecordKind::kRecord) continue;
    ++others;
    const ResourceEntry& e = info.entry;
    out += Printf("  %s %s  language %s  codepage %u  size %u%s\n", TypeText(e.type).c_str(),
                  KeyText(e.name).c_str(), KeyText(e.language).c_str(), e.codePage, e.size,
                  RecordKindText(info).c_str());
  }
  if (others == 0) out += "  none\n";

  // The failure report's strings, as UTF-8 with a line feed shown as \n.
  const auto shown = [](const std::optional<std::u16string>& s) {
    if (!s) return std::string("none");
    std::string text = "\"";
    for (const char c : Utf8FromUtf16(*s))
      text += c == '\n' ? std::string("\\n") : std::string(1, c);
    return text + "\"";
  };
  if (r.reportStrings) {
    out += "failure report: caption " + shown(r.reportStrings->caption) +
           "\n                message " + shown(r.reportStrings->message) + "\n";
  } else {
    out += "failure report: no strings (RT_STRING 459)\n";
  }

  if (!r.certificate) {
    out += "certificate table: none\n";
    return out;
  }
  const CertificateInfo& c = *r.certificate;
  out += Printf("certificate table: offset 0x%x, directory size %u\n", c.offset, c.directorySize);
  if (!c.headerInFile) {
    out += "  the certificate entry lies beyond the end of the file\n";
    return out;
  }
  out += Printf("  dwLength %u, revision 0x%04x, type %u\n", c.dwLength, c.revision,
                c.certificateType);
  if (c.blobIsSequence) {
    out += Printf("  signature blob: DER SEQUENCE, L %" PRIu64 ", ends at 0x%" PRIx64 "\n",
                  c.blobLength, c.blobEnd);
  } else {
    out += "  signature blob: not a DER SEQUENCE\n";
  }
  out +=
      Printf("  bytes behind the blob: %" PRIu64 "%s\n", c.bytesBehindBlob,
             c.paddingCheckRejects ? "  (EnableCertPaddingCheck would reject the signature)" : "");
  if (c.bytesAfterTable != 0) {
    out += Printf("  bytes after the table: %" PRIu64 "\n", c.bytesAfterTable);
  }
  if (c.tag) {
    out += Printf("  tag: \"%s\" (%u bytes)%s\n", EscapedBytes(c.tag->text).c_str(), c.tag->length,
                  c.tag->accepted ? "" : "  (refused by the bootstrap)");
  } else {
    out += "  tag: none\n";
  }
  return out;
}

}  // namespace exestub::tool
