/*
 * Collects what an image holds into one ImageReport: headers, checksum, resources with their
 * records, report strings, certificate table, tag and compressed container. Only an oversized
 * file, unusable headers or a malformed resource directory stop the reading; other oddities are
 * recorded for the callers to judge. The container is read last because its reader searches the
 * resource list filled before it. Offsets in the report refer to the mapped bytes, except those of
 * records inside a decoded container.
 */
#include "edition/image_report.h"

#include <algorithm>
#include <cstdio>

#include "edition/container_report.h"
#include "exestub/base/edition_contract.h"
#include "exestub/selfinspect/extra_tag.h"
#include "io/whole_file.h"
#include "pe/pe_checksum.h"
#include "pe/tag_writer.h"

namespace exestub::tool {
namespace {

void ReadRecord(const uint8_t* view, ResourceInfo* info) {
  const ResourceEntry& entry = info->entry;
  // The data offset may be followed only when the data lies in the file; otherwise the kind stays
  // kNotARecord.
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
  info->record.name.assign(reinterpret_cast<const char*>(record.name), record.nameLength);
  // The record's data pointer points into the view, so the difference is a file offset only if
  // view is the start of the file.
  info->record.dataOffset = static_cast<size_t>(record.data - view);
}

// The caption and message of a string-table block of `size` bytes: 16 counted UTF-16 strings.
ReportStringsInfo ReadReportStringBlock(const uint8_t* block, uint32_t size) {
  ReportStringsInfo strings;
  uint64_t offset = 0;
  // Block 459 starts at identifier (459 - 1) * 16 = 7328, so two strings are stepped over before
  // the caption, and the loop ends after the message.
  for (uint16_t id = (kReportStringBlock - 1) * 16; id <= kMessageStringId; ++id) {
    if (!RangeFits(offset, 2, size)) break;
    const uint16_t units = ReadLe16(block + offset);
    if (!RangeFits(offset + 2, uint64_t{units} * 2, size)) break;
    // A string with a count of 0 comes out present but empty; only one the data does not reach
    // stays absent.
    if (id == kCaptionStringId || id == kMessageStringId) {
      std::u16string text;
      for (uint16_t k = 0; k < units; ++k) {
        text.push_back(static_cast<char16_t>(ReadLe16(block + offset + 2 + 2 * k)));
      }
      (id == kCaptionStringId ? strings.caption : strings.message) = std::move(text);
    }
    // After two empty strings the caption's count is at offset 4; with 5 units the message's count
    // is at 4 + 2 + 10 = 16.
    offset += 2 + uint64_t{units} * 2;
  }
  return strings;
}

// The tag block's text, copied once, and whether the bootstrap passes it on.
void ReadTag(const uint8_t* view, uint32_t length, CertificateInfo* certificate) {
  int32_t size = 0;
  // The first call, without a buffer, gets the size including the closing zero; the second fills a
  // buffer of that size.
  if (!GetTagText(view, length, nullptr, &size)) return;
  std::vector<char> buffer(static_cast<size_t>(size));
  if (!GetTagText(view, length, buffer.data(), &size)) return;
  TagInfo tag;
  tag.length = static_cast<uint32_t>(size) - 1;
  // Assigning from a C string stops at the first zero byte, so the text can be shorter than the
  // length.
  tag.text = buffer.data();
  tag.accepted = IsAcceptableTag(buffer.data(), tag.length);
  certificate->tag = std::move(tag);
}

void ReadCertificate(const uint8_t* view, size_t length, const PeImage& pe,
                     CertificateInfo* certificate) {
  certificate->directorySize = DataDirectory(pe, kCertificateDirectoryIndex).size;
  const uint64_t c = certificate->offset;
  // Covers the 8-byte header and 4 blob bytes, enough to read blob[0] and blob[1] below.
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
      bool understood = blob[1] < 0x80;
      if (blob[1] >= 0x81 && blob[1] <= 0x84) {
        header = 2 + (blob[1] - 0x80);
        // Up to 4 length bytes can reach past the 4 blob bytes checked above, so the range is
        // checked again. For 30 82 01 0A, header is 4 and content is 266, which puts blobEnd at c
        // + 278.
        understood = RangeFits(c + 8, header, length);
        content = 0;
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
    const uint64_t covered =
        c + std::max<uint64_t>(certificate->dwLength, certificate->directorySize);
    // Clipped to the file's end so that the padding loop below cannot read past the view.
    const uint64_t regionEnd = std::min<uint64_t>(covered, length);
    const uint64_t blobEnd = certificate->blobEnd;
    if (blobEnd < regionEnd) {
      certificate->bytesBehindBlob = regionEnd - blobEnd;
      // Padding to the next 8-byte boundary from C, all zero, is what a signing tool leaves.
      const uint64_t paddedEnd = c + ((blobEnd - c + 7) & ~uint64_t{7});
      // With blobEnd at c + 278, paddedEnd is c + 280: two zero bytes pass, while a third byte of
      // any value, or a nonzero one among the two, rejects.
      bool rejects = regionEnd > paddedEnd;
      for (uint64_t i = blobEnd; !rejects && i < regionEnd; ++i) rejects = view[i] != 0;
      certificate->paddingCheckRejects = rejects;
    }
  }
}

}  // namespace

std::string EscapedBytes(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    // Without the unsigned cast, a byte such as 0xE9 could be negative and print as ffffffe9,
    // overflowing the four characters the buffer has room for.
    const auto c = static_cast<uint8_t>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out.push_back(ch);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

bool ReadImageReport(const uint8_t* view, size_t length, ImageReport* report, std::string* error) {
  *report = ImageReport{};
  // Also makes the later casts of length to 32 bits lossless.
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
    if (IsId(info.entry.type, kRtString) && IsId(info.entry.name, kReportStringBlock) &&
        IsId(info.entry.language, 0) && info.entry.dataInFile) {
      report->reportStrings = ReadReportStringBlock(view + info.entry.dataOffset, info.entry.size);
    }
    report->resources.push_back(std::move(info));
  }
  // The bootstrap and the tag writer find the table of their PE32 image with FindCertificateTable;
  // a PE32+ image has its data directories 16 bytes further on, and no tag is looked for in it.
  uint32_t table = 0;
  const bool pe32 = report->pe.optionalMagic == kPe32Magic;
  // In the PE32+ branch the assignment sets table and the comparison tests it, so an offset of 0
  // means no certificate.
  if (pe32 ? FindCertificateTable(view, static_cast<uint32_t>(length), &table)
           : (table = DataDirectory(report->pe, kCertificateDirectoryIndex).virtualAddress) != 0) {
    report->certificate.emplace();
    report->certificate->offset = table;
    ReadCertificate(view, length, report->pe, &*report->certificate);
    if (pe32) ReadTag(view, static_cast<uint32_t>(length), &*report->certificate);
  }
  if (pe32) report->untaggedChecksums = UntaggedChecksums(view, length);
  ReadContainerReport(view, report);
  return true;
}

ChecksumMatch StoredChecksumMatch(const ImageReport& report) {
  // The image's own checksum is tried first. Without a tag block the list below is empty, so a
  // mismatch ends as kNeither.
  if (report.pe.checksum == report.computedChecksum) return ChecksumMatch::kOwn;
  for (const uint32_t untagged : report.untaggedChecksums) {
    if (report.pe.checksum == untagged) return ChecksumMatch::kUntagged;
  }
  return ChecksumMatch::kNeither;
}

bool LoadImageReport(const std::string& path, MappedFile* file, ImageReport* report,
                     std::string* error) {
  if (!file->Open(path, error)) return false;
  // The report holds offsets, not the file's data, so the mapping must stay open while a caller
  // follows them.
  if (!ReadImageReport(file->data(), file->size(), report, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace exestub::tool
