/*
 * Writes the image report as lines for a person, one function per section. Each section ends in a
 * line feed, so the sections can be joined by plain concatenation. The last function fixes their
 * order and chooses where the payload records are taken from: the container, the resources, or
 * both. The functions only read the report, and where the image lacks something the section says
 * so instead of vanishing.
 */
#include "cli/report_text.h"

#include <algorithm>
#include <cinttypes>

#include "cli/report_format.h"

namespace exestub::tool {
namespace {

// The order of the tests decides the label. Data outside the file comes first, as there are no
// bytes to judge; a container comes before the record kinds, or it would end up as "not a payload
// record". The caller has already passed over whole records, so they need no case here.
std::string RecordKindText(const ResourceInfo& info) {
  if (!IsId(info.entry.type, kRtRcdata)) return "";
  if (!info.entry.dataInFile) return "  (data outside the file)";
  if (info.isContainer) return "  (the compressed payload's container)";
  if (info.recordKind == PayloadRecordKind::kTruncated) {
    return "  (payload record magic, but truncated)";
  }
  return "  (not a payload record)";
}

std::string QuotedName(const RecordInfo& record) { return "\"" + EscapedBytes(record.name) + "\""; }

// One record's name, dataSize and fileTime, the names padded to `nameWidth`.
std::string RecordFieldsText(const RecordInfo& record, int nameWidth) {
  // The * takes the width from an int argument and pads on the right: at width 10, the 7
  // characters of "a.exe" with its quotes get 3 blanks. A longer name is not cut.
  return Printf("%-*s  dataSize %-9u fileTime %s", nameWidth, QuotedName(record).c_str(),
                record.dataSize, FileTimeText(record.fileTime).c_str());
}

// The version and flags, only when they are not the usual ones.
std::string UnusualFieldsText(const RecordInfo& record) {
  if (record.version == kPayloadVersion && record.flags == 0) return "";
  return Printf("  version %u flags 0x%x", record.version, record.flags);
}

std::string FormatText(const ImageReport& r) {
  return Printf("format: %zu bytes, %s, machine 0x%04x, subsystem %u, %zu sections\n", r.length,
                r.pe.optionalMagic == kPe32Magic ? "PE32" : "PE32+", r.pe.machine, r.pe.subsystem,
                r.pe.sections.size());
}

std::string ChecksumText(const ImageReport& r) {
  std::string out =
      Printf("checksum: stored 0x%08x, computed 0x%08x", r.pe.checksum, r.computedChecksum);
  const ChecksumMatch match = StoredChecksumMatch(r);
  // There can be several untagged values. When the stored one is among them it is the one shown:
  // stored 0x20 with candidates 0x10 and 0x20 prints 0x20. Otherwise the first is shown.
  if (!r.untaggedChecksums.empty()) {
    // The untagged CheckSum the stored one is, or the usual one.
    out += Printf(", without the tag block 0x%08x",
                  match == ChecksumMatch::kUntagged ? r.pe.checksum : r.untaggedChecksums[0]);
  }
  switch (match) {
    case ChecksumMatch::kOwn:
      // Without an untagged value on the line there is nothing to tell apart, so a match needs no
      // words.
      return out + (r.untaggedChecksums.empty() ? "\n" : ": the stored one is the image's own\n");
    case ChecksumMatch::kUntagged:
      return out + ": the stored one is the image's without its tag block\n";
    case ChecksumMatch::kNeither:
      break;
  }
  // Reached for kNeither: the stored value is none of the checksums it was compared with.
  return out + "  (differ)\n";
}

// A raw edition's records, one per RT_RCDATA resource.
std::string ResourceRecordsText(const ImageReport& r) {
  std::string out = "payload records (RT_RCDATA):\n";
  int nameWidth = 0;  // the quoted names line up
  // A first pass only measures. The width must be known before the first line is printed, and it
  // is taken from the quoted, escaped name, since that is what gets padded.
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind != PayloadRecordKind::kRecord) continue;
    nameWidth = std::max(nameWidth, int(QuotedName(info.record).size()));
  }
  size_t records = 0;
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind != PayloadRecordKind::kRecord) continue;
    ++records;
    const ResourceEntry& e = info.entry;
    out += Printf("  %-6s %s  language %s  codepage %u%s\n", KeyText(e.name).c_str(),
                  RecordFieldsText(info.record, nameWidth).c_str(), KeyText(e.language).c_str(),
                  e.codePage, UnusualFieldsText(info.record).c_str());
  }
  if (records == 0) out += "  none\n";
  return out;
}

// A compressed edition's container and the records its frame decodes to.
std::string ContainerText(const ContainerReport& c) {
  std::string out =
      Printf("payload container: RT_RCDATA %s  language %s  codepage %u\n",
             KeyText(c.entry.name).c_str(), KeyText(c.entry.language).c_str(), c.entry.codePage);
  // A malformed header leaves the sizes and the checksum unread, so the fault is all there is to
  // show.
  if (c.kind != PayloadContainerKind::kContainer) return out + "  " + c.decodeFault + "\n";
  // The size of the whole resource, header included, not that of the frame. The 64-bit copy
  // matches the PRIu64 in the format.
  const uint64_t compressed = c.entry.size;
  out += Printf("  compressed %" PRIu64 " bytes, decoded %" PRIu64 " bytes", compressed,
                c.decodedSize);
  // Keeps the division away from zero. 250 bytes that decode to 1000 print as ratio 0.250, so
  // smaller means better compressed.
  if (c.decodedSize != 0) {
    out += Printf(" (ratio %.3f)", static_cast<double>(compressed) / c.decodedSize);
  }
  out += c.hasChecksum ? Printf(", checksum 0x%08x", c.checksum) : std::string(", no checksum");
  out += c.decodeFault.empty() ? ": decodes and matches\n" : "\n  " + c.decodeFault + "\n";
  // Records are read only from a frame that decoded, so a list here would wrongly say "none".
  if (!c.decodeFault.empty()) return out;

  out += "payload records (in the container):\n";
  int nameWidth = 0;
  for (const RecordInfo& record : c.records) {
    nameWidth = std::max(nameWidth, int(QuotedName(record).size()));
  }
  for (size_t i = 0; i < c.records.size(); ++i) {
    // Numbered from 1, as in the JSON report; these records have no resource name to show.
    out += Printf("  %-6zu %s%s\n", i + 1, RecordFieldsText(c.records[i], nameWidth).c_str(),
                  UnusualFieldsText(c.records[i]).c_str());
  }
  if (c.records.empty()) out += "  none\n";
  // Records read before the damage stay listed, and this line tells where the list broke off.
  if (!c.recordsFault.empty()) out += "  then " + c.recordsFault + "\n";
  return out;
}

std::string OtherResourcesText(const ImageReport& r) {
  std::string out = "other resources:\n";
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
  return out;
}

// The failure report's strings, as UTF-8 with a line feed shown as \n.
std::string ReportStringsText(const ImageReport& r) {
  const auto shown = [](const std::optional<std::u16string>& s) {
    if (!s) return std::string("none");
    std::string text = "\"";
    // A message may hold line feeds; shown as two characters they keep each string on one line.
    // Other characters, a backslash included, pass unchanged, so the output cannot be turned back
    // into the exact string.
    for (const char c : Utf8FromUtf16(*s))
      text += c == '\n' ? std::string("\\n") : std::string(1, c);
    return text + "\"";
  };
  if (!r.reportStrings) return "failure report: no strings (RT_STRING 459)\n";
  return "failure report: caption " + shown(r.reportStrings->caption) +
         "\n                message " + shown(r.reportStrings->message) + "\n";
}

std::string CertificateText(const ImageReport& r) {
  if (!r.certificate) return "certificate table: none\n";
  const CertificateInfo& c = *r.certificate;
  std::string out =
      Printf("certificate table: offset 0x%x, directory size %u\n", c.offset, c.directorySize);
  // The lines below describe the entry and what follows it, which cannot be read when the entry is
  // not in the file.
  if (!c.headerInFile) return out + "  the certificate entry lies beyond the end of the file\n";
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
  if (!c.tag) return out + "  tag: none\n";
  // A refused tag is still printed, with the remark behind it, so a person can see what the image
  // carries.
  return out + Printf("  tag: \"%s\" (%u bytes)%s\n", EscapedBytes(c.tag->text).c_str(),
                      c.tag->length, c.tag->accepted ? "" : "  (refused by the bootstrap)");
}

bool HasResourceRecords(const ImageReport& r) {
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind == PayloadRecordKind::kRecord) return true;
  }
  return false;
}

}  // namespace

std::string FormatReportText(const std::string& path, const ImageReport& r) {
  // A compressed edition's records are in its container; records beside it, which the bootstrap
  // does not write then, are still shown.
  const std::string records =
      r.container ? ContainerText(*r.container) +
                        (HasResourceRecords(r) ? ResourceRecordsText(r) : std::string())
                  : ResourceRecordsText(r);
  return "image: " + path + "\n" + FormatText(r) + ChecksumText(r) + records +
         OtherResourcesText(r) + ReportStringsText(r) + CertificateText(r);
}

}  // namespace exestub::tool
