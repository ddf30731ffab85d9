/*
 * Gathers what can be read from a PE image into an ImageReport and prints that report as text or
 * as one JSON object. ReadImageReport parses the headers first, because the checksum, the resource
 * walk and the certificate table all depend on them; it then reads a payload record from each
 * resource and, when there is a table, the signature blob's extent and the tag. The two formatters
 * work from the finished report alone and never go back to the image bytes. Offsets in the report
 * count from the start of the view.
 */
#include "image_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "exestub/selfinspect/extra_tag.h"
#include "pe_checksum.h"
#include "whole_file.h"

namespace exestub::tool {
namespace {

// The largest length that still fits 32 bits, so the casts to uint32_t further down lose nothing.
constexpr uint64_t kMaxImageLength = 0xFFFFFFFFu;

// Fills in the record part of one resource. Anything but RT_RCDATA data inside the file returns
// early and keeps the recordKind it came with, which the formatters then list under the other
// resources.
void ReadRecord(const uint8_t* view, ResourceInfo* info) {
  const ResourceEntry& entry = info->entry;
  if (!IsId(entry.type, kRtRcdata) || !entry.dataInFile) return;
  const uint8_t* bytes = view + entry.dataOffset;
  PayloadRecord record;
  info->recordKind = ReadPayloadRecord(bytes, entry.size, &record);
  if (info->recordKind != PayloadRecordKind::kRecord) return;
  // ReadPayloadRecord has checked that the header lies inside the resource.
  info->record.version = ReadLe32(bytes + kPayloadVersionOffset);
  info->record.flags = ReadLe16(bytes + kPayloadFlagsOffset);
  info->record.fileTime = ReadLe64(bytes + kPayloadFileTimeOffset);
  info->record.dataSize = record.dataSize;
  // Copied by length, not up to a zero byte, so a zero inside the name is kept and later shows up
  // escaped.
  info->record.name.assign(reinterpret_cast<const char*>(record.name), record.nameLength);
  // The view starts at file offset 0, so the distance from it is the file offset of the payload
  // data.
  info->record.dataOffset = static_cast<size_t>(record.data - view);
}

// LoadTagText takes its memory functions as parameters; this pair must stay matched, since ReadTag
// frees with ReleaseTag what AllocateTag gave.
void* AllocateTag(uint32_t size) { return std::malloc(size); }
void ReleaseTag(void* block) { std::free(block); }

// Asks GetTagText twice, first without a buffer for the size and then for the text itself. If
// either call fails, the certificate is left without a tag.
void ReadTag(const uint8_t* view, uint32_t length, CertificateInfo* certificate) {
  int32_t size = 0;
  if (!GetTagText(view, length, nullptr, &size)) return;
  TagInfo tag;
  // The size counts the terminating zero, the reported length does not: a size of 6 means a tag of
  // 5 bytes.
  tag.length = static_cast<uint32_t>(size) - 1;
  std::vector<char> buffer(static_cast<size_t>(size));
  if (!GetTagText(view, length, buffer.data(), &size)) return;
  tag.text = buffer.data();
  // A second, separate reading through LoadTagText decides `accepted`, so a tag that it refuses is
  // still reported with its text. Only whether it returned a block matters here; the block is
  // freed at once, and freeing null does nothing.
  char* accepted = LoadTagText(view, length, AllocateTag, ReleaseTag);
  tag.accepted = accepted != nullptr;
  ReleaseTag(accepted);
  certificate->tag = tag;
}

// Measures the entry at certificate->offset, which the caller must have set, and how far the
// signature blob in it reaches. All sums are made in 64 bits, so 32-bit offsets and lengths near
// their limit cannot wrap.
void ReadCertificate(const uint8_t* view, size_t length, const PeImage& pe,
                     CertificateInfo* certificate) {
  certificate->directorySize = DataDirectory(pe, kCertificateDirectoryIndex).size;
  const uint64_t c = certificate->offset;
  // Twelve bytes are the 8-byte entry header and the first 4 of the blob, which makes blob[0] and
  // blob[1] readable below.
  certificate->headerInFile = RangeFits(c, 12, length);
  if (certificate->headerInFile) {
    certificate->dwLength = ReadLe32(view + c);
    certificate->revision = ReadLe16(view + c + 4);
    certificate->certificateType = ReadLe16(view + c + 6);
    // The blob's DER SEQUENCE: a short length, or 1 to 4 length bytes after 0x81..0x84.
    const uint8_t* blob = view + c + 8;
    if (blob[0] == 0x30) {
      uint64_t header = 2;
      uint64_t content = blob[1];
      // Below 0x80 the byte is the length itself. 0x80 and anything above 0x84 stay not
      // understood, and the blob is then not reported as a sequence.
      bool understood = blob[1] < 0x80;
      if (blob[1] >= 0x81 && blob[1] <= 0x84) {
        header = 2 + (blob[1] - 0x80);
        // Four length bytes make a 6-byte header, more than the 4 blob bytes checked above, so the
        // range is tested again before the loop reads them.
        understood = RangeFits(c + 8, header, length);
        content = 0;
        // Big-endian: for 30 82 01 0A the header is 4 bytes and the content 0x010A = 266, so the
        // blob ends at c + 8 + 4 + 266 = c + 278.
        for (uint64_t i = 2; understood && i < header; ++i) content = content << 8 | blob[i];
      }
      if (understood) {
        certificate->blobIsSequence = true;
        certificate->blobLength = content;
        certificate->blobEnd = c + 8 + header + content;
      }
    }
  }
  const uint64_t tableEnd = c + certificate->directorySize;
  if (length > tableEnd) certificate->bytesAfterTable = length - tableEnd;
  if (certificate->blobIsSequence) {
    // The entry's own length and the directory's size can disagree; the larger one is taken, then
    // cut to the file's end so that the padding loop stays inside the view.
    const uint64_t covered =
        c + std::max<uint64_t>(certificate->dwLength, certificate->directorySize);
    const uint64_t regionEnd = std::min<uint64_t>(covered, length);
    const uint64_t blobEnd = certificate->blobEnd;
    if (blobEnd < regionEnd) {
      certificate->bytesBehindBlob = regionEnd - blobEnd;
      // Padding to the next 8-byte boundary from C, all zero, is what a signing tool leaves.
      const uint64_t paddedEnd = c + ((blobEnd - c + 7) & ~uint64_t{7});
      // Continuing the example, a blob ending at c + 278 may be padded to c + 280. A region that
      // goes on past that is rejected whatever its bytes hold; otherwise both padding bytes must
      // be zero.
      bool rejects = regionEnd > paddedEnd;
      for (uint64_t i = blobEnd; !rejects && i < regionEnd; ++i) rejects = view[i] != 0;
      certificate->paddingCheckRejects = rejects;
    }
  }
}

// --- text output -----------------------------------------------------------------------------

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a string of exactly the needed size: one pass to measure, one to write. A
// formatting error in the first pass gives an empty string.
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up `args`, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra 1 is for the terminator, which lands on the zero that std::string already keeps
  // behind its last character.
  std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

}  // namespace

// Makes raw bytes printable inside quotes on one line. The backslash and the quote are escaped as
// well, so a line feed gives \x0a and a real backslash \x5c, and the two cannot be confused.
std::string EscapedBytes(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out.push_back(ch);
    } else {
      out += Printf("\\x%02x", c);
    }
  }
  return out;
}

namespace {

// The note behind an entry in the text report's second list. Resources with a complete record
// never get here, so for RT_RCDATA data in the file only truncated or no record remains.
std::string RecordKindText(const ResourceInfo& info) {
  if (!IsId(info.entry.type, kRtRcdata)) return "";
  if (!info.entry.dataInFile) return "  (data outside the file)";
  if (info.recordKind == PayloadRecordKind::kTruncated) {
    return "  (payload record magic, but truncated)";
  }
  return "  (not a payload record)";
}

// --- JSON output -----------------------------------------------------------------------------

// A JSON string of `text`'s code units: '"' and '\\' escaped, controls and DEL as \u00XX. Units
// from 0x80 up are escaped as the code points they are taken for (8-bit names and tags have no
// encoding, so their bytes are Latin-1), or, with `passHighBytes`, passed on as they are (host
// text: a path).
template <typename Text>
std::string JsonString(const Text& text, bool passHighBytes = false) {
  std::string out = "\"";
  for (const auto unit : text) {
    const auto c = static_cast<std::make_unsigned_t<decltype(unit)>>(unit);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if ((c >= 0x20 && c < 0x7F) || (passHighBytes && c >= 0x80)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += Printf("\\u%04x", unsigned(c));
    }
  }
  return out + "\"";
}

// Keeps named and numbered keys apart by JSON type: a name becomes a string, an identifier a bare
// number.
std::string JsonKey(const ResourceKey& key) {
  return key.isName ? JsonString(key.name) : std::to_string(key.id);
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

// Returns members without the braces, so that both resource lists can append their own fields
// before closing the object.
std::string JsonEntry(const ResourceEntry& e) {
  return "\"type\":" + JsonString(TypeText(e.type)) + ",\"typeId\":" + JsonKey(e.type) +
         ",\"name\":" + JsonKey(e.name) + ",\"language\":" + JsonKey(e.language) +
         ",\"codePage\":" + std::to_string(e.codePage) + ",\"size\":" + std::to_string(e.size) +
         ",\"dataInFile\":" + JsonBool(e.dataInFile);
}

}  // namespace

// Resets the report, then fills it step by step. On failure it keeps what was read up to then, so
// callers must not use it after false.
bool ReadImageReport(const uint8_t* view, size_t length, ImageReport* report, std::string* error) {
  *report = ImageReport{};
  if (length > kMaxImageLength) {
    *error = "4 GiB or larger: no PE image";
    return false;
  }
  report->length = length;
  if (!ParsePeImage(view, length, &report->pe, error)) return false;
  report->computedChecksum = ComputePeChecksum(view, length, report->pe.checksumOffset);
  std::vector<ResourceEntry> entries;
  if (!ReadResourceDirectory(view, length, report->pe, &entries, error)) return false;
  for (ResourceEntry& entry : entries) {
    ResourceInfo info;
    info.entry = std::move(entry);
    ReadRecord(view, &info);
    report->resources.push_back(std::move(info));
  }
  // The bootstrap and the tag writer find the table of their PE32 image with FindCertificateTable;
  // a PE32+ image has its data directories 16 bytes further on, and no tag is looked for in it.
  uint32_t table = 0;
  const bool pe32 = report->pe.optionalMagic == kPe32Magic;
  // For PE32 the function's result decides and it stores the offset in `table`; for PE32+ the
  // directory's address is stored and the comparison with 0 decides. This directory holds a file
  // offset, not a virtual address.
  if (pe32 ? FindCertificateTable(view, static_cast<uint32_t>(length), &table)
           : (table = DataDirectory(report->pe, kCertificateDirectoryIndex).virtualAddress) != 0) {
    report->certificate.emplace();
    // Must come before ReadCertificate, which takes the entry's position from this field.
    report->certificate->offset = table;
    ReadCertificate(view, length, report->pe, &*report->certificate);
    if (pe32) ReadTag(view, static_cast<uint32_t>(length), &*report->certificate);
  }
  return true;
}

// Reads the file into the caller's `bytes` and reports on it. The path is put in front of parse
// errors only; a read error is passed on as ReadWholeFile worded it.
bool LoadImageReport(const std::string& path, std::vector<uint8_t>* bytes, ImageReport* report,
                     std::string* error) {
  if (!ReadWholeFile(path, bytes, error)) return false;
  if (!ReadImageReport(bytes->data(), bytes->size(), report, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

// Gives UTC to the second, dropping the fraction. For 116444736000000000 the seconds are
// 11644473600, which is day 134774 and no remainder, and the steps below turn that into
// 1970-01-01T00:00:00Z.
std::string FileTimeText(uint64_t fileTime) {
  // 100-nanosecond intervals since 1601-01-01; days since then to a civil date (proleptic
  // Gregorian), counted from 0000-03-01 so that the leap day ends each year.
  const uint64_t seconds = fileTime / 10000000;
  const uint64_t days1601 = seconds / 86400;
  const uint64_t daySeconds = seconds % 86400;
  // 0000-03-01 to 1601-01-01 is 584694 days.
  const uint64_t days = days1601 + 584694;
  // The calendar repeats every 400 years, or 146097 days. In the example days is 719468, so era is
  // 4 and dayOfEra 135080.
  const uint64_t era = days / 146097;
  const uint64_t dayOfEra = days % 146097;
  // Takes out the leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369. The last
  // term matters only on the era's final day, 146096, which would otherwise come out as year 400
  // instead of 399.
  const uint64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, each five months have 153 days, which this line and the next use in place of a
  // month table. Day 306 gives month index 10 and day 1.
  const uint64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const uint64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const uint64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February close a year that began in March, so they belong to the next civil year:
  // 369 + 1600 + 1 = 1970.
  const uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return Printf("%04" PRIu64 "-%02" PRIu64 "-%02" PRIu64 "T%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64
                "Z",
                year, month, day, daySeconds / 3600, daySeconds / 60 % 60, daySeconds % 60);
}

// Lays the report out for reading, one line per resource. The two loops test recordKind in
// opposite ways, so a resource appears in exactly one list.
std::string FormatReportText(const std::string& path, const ImageReport& r) {
  std::string out = "image: " + path + "\n";
  out += Printf("format: %zu bytes, %s, machine 0x%04x, subsystem %u, %zu sections\n", r.length,
                r.pe.optionalMagic == kPe32Magic ? "PE32" : "PE32+", r.pe.machine, r.pe.subsystem,
                r.pe.sections.size());
  out += Printf("checksum: stored 0x%08x, computed 0x%08x%s\n", r.pe.checksum, r.computedChecksum,
                r.pe.checksum == r.computedChecksum ? "" : "  (differ)");

  out += "payload records (RT_RCDATA):\n";
  size_t records = 0;
  int nameWidth = 0;  // the quoted names line up
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind != PayloadRecordKind::kRecord) continue;
    // Measured on the escaped name, since that is what gets printed; the 2 is for the quotes.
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
    // Shown only when they differ from the usual version and zero flags, which keeps ordinary
    // lines short.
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

  if (!r.certificate) {
    out += "certificate table: none\n";
    return out;
  }
  const CertificateInfo& c = *r.certificate;
  out += Printf("certificate table: offset 0x%x, directory size %u\n", c.offset, c.directorySize);
  if (!c.headerInFile) {
    out += "  the certificate entry lies beyond the end of the file\n";
    // Without a readable entry header the lines about length, blob and tag are left out.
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

// Writes the same report as a single JSON object with no line feed at its end. Missing parts are
// either null (certificateTable, tag) or left out (entry header and blob fields), so a reader must
// test entryInFile and blobIsSequence first.
std::string FormatReportJson(const std::string& path, const ImageReport& r) {
  std::string out = "{\"path\":" + JsonString(path, /*passHighBytes=*/true);
  out += ",\"length\":" + std::to_string(r.length);
  out +=
      ",\"format\":" + JsonString(std::string(r.pe.optionalMagic == kPe32Magic ? "PE32" : "PE32+"));
  out += ",\"machine\":" + std::to_string(r.pe.machine);
  out += ",\"subsystem\":" + std::to_string(r.pe.subsystem);
  out += ",\"checksum\":{\"stored\":" + std::to_string(r.pe.checksum) +
         ",\"computed\":" + std::to_string(r.computedChecksum) + "}";
  out += ",\"records\":[";
  bool first = true;
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind != PayloadRecordKind::kRecord) continue;
    out += first ? "{" : ",{";
    // Tracks whether a comma is due; it is set again before the second list, which starts its own
    // array.
    first = false;
    out += JsonEntry(info.entry);
    out += ",\"recordName\":" + JsonString(info.record.name) +
           ",\"nameLength\":" + std::to_string(info.record.name.size()) +
           ",\"dataSize\":" + std::to_string(info.record.dataSize) +
           ",\"version\":" + std::to_string(info.record.version) +
           ",\"flags\":" + std::to_string(info.record.flags) +
           ",\"fileTime\":" + std::to_string(info.record.fileTime) +
           ",\"fileTimeUtc\":" + JsonString(FileTimeText(info.record.fileTime)) + "}";
  }
  out += "],\"otherResources\":[";
  first = true;
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind == PayloadRecordKind::kRecord) continue;
    out += first ? "{" : ",{";
    first = false;
    out += JsonEntry(info.entry);
    // Only RT_RCDATA can hold a record, so other types do not carry this member at all.
    if (IsId(info.entry.type, kRtRcdata)) {
      out += ",\"truncatedRecord\":" + JsonBool(info.recordKind == PayloadRecordKind::kTruncated);
    }
    out += "}";
  }
  out += "],\"certificateTable\":";
  // The brace closes the outer object; with a table, the final return closes the table's object
  // too.
  if (!r.certificate) return out + "null}";
  const CertificateInfo& c = *r.certificate;
  out += "{\"offset\":" + std::to_string(c.offset) +
         ",\"directorySize\":" + std::to_string(c.directorySize) +
         ",\"entryInFile\":" + JsonBool(c.headerInFile);
  if (c.headerInFile) {
    out += ",\"dwLength\":" + std::to_string(c.dwLength) +
           ",\"revision\":" + std::to_string(c.revision) +
           ",\"certificateType\":" + std::to_string(c.certificateType);
  }
  out += ",\"blobIsSequence\":" + JsonBool(c.blobIsSequence);
  if (c.blobIsSequence) {
    out += ",\"blobLength\":" + std::to_string(c.blobLength) +
           ",\"blobEnd\":" + std::to_string(c.blobEnd);
  }
  out += ",\"bytesBehindBlob\":" + std::to_string(c.bytesBehindBlob) +
         ",\"paddingCheckRejects\":" + JsonBool(c.paddingCheckRejects) +
         ",\"bytesAfterTable\":" + std::to_string(c.bytesAfterTable) + ",\"tag\":";
  if (c.tag) {
    out += "{\"text\":" + JsonString(c.tag->text) + ",\"length\":" + std::to_string(c.tag->length) +
           ",\"accepted\":" + JsonBool(c.tag->accepted) + "}";
  } else {
    out += "null";
  }
  return out + "}}";
}

}  // namespace exestub::tool
