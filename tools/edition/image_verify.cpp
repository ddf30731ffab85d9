/*
 * Turns a parsed ImageReport into a list of one-line faults. VerifyImage checks size and CheckSum
 * first, then sends an image with a container to CheckContainer and one without to CheckRecords,
 * then checks the report strings and, on request, the signature. The checks append to one shared
 * vector and carry on after a fault, returning early only where the later steps would have nothing
 * sound to read. Both record paths meet in CheckRecordFields and CheckRecordNames, so raw and
 * compressed records obey the same rules. The raw view is needed only for the string table and the
 * signed extent; the rest works from the report.
 */
#include "edition/image_verify.h"

#include <map>
#include <set>

#include "edition/payload_limit.h"
#include "edition/payload_name.h"
#include "edition/report_strings.h"
#include "edition/signed_extent.h"
#include "exestub/base/edition_contract.h"

namespace exestub::tool {
namespace {

// The language is named only when it is not 0, the one expected, so an ordinary resource reads
// "RT_RCDATA 1000".
std::string Where(const ResourceEntry& e) {
  return TypeText(e.type) + " " + KeyText(e.name) +
         (IsId(e.language, 0) ? "" : " language " + KeyText(e.language));
}

// Why the bootstrap would refuse `name`, or "" when it writes a file of that name.
std::string NameFault(const std::string& name) {
  const std::string problem = PayloadNameProblem(name);
  return problem.empty() ? "" : "its name \"" + EscapedBytes(name) + "\" " + problem;
}

// The length of string `index` (0 to 15) of a string table block, with the offset of its length
// word in `*at`, or -1 when the block ends first.
int StringLength(const uint8_t* block, uint32_t size, int index, uint64_t* at) {
  // A string block has no index: sixteen strings lie back to back, each a 16-bit count of UTF-16
  // units and then the units. Reaching one means walking over those before it. With lengths 0, 0
  // and 3, string 2 has its length word at offset 4 and string 3 has its own at 4 + 2 + 6 = 12.
  uint64_t offset = 0;
  // The loop needs no bound of its own: each step moves on by at least the two bytes of a length
  // word, so it reaches either `index` or the end of the block.
  for (int i = 0;; ++i) {
    if (!RangeFits(offset, 2, size)) return -1;
    const uint16_t units = ReadLe16(block + offset);
    // The units are checked for the wanted string too, not only for the skipped ones, so a caller
    // may read all the returned length without another bounds check.
    if (!RangeFits(offset + 2, uint64_t{units} * 2, size)) return -1;
    if (i == index) {
      *at = offset;
      return units;
    }
    offset += 2 + uint64_t{units} * 2;
  }
}

// The header fields and the name of one record, `where` naming it.
void CheckRecordFields(const std::string& where, const RecordInfo& r,
                       std::vector<std::string>* faults) {
  // Each field is tested whatever the others gave, so one record can add up to three faults.
  const std::string nameFault = NameFault(r.name);
  if (!nameFault.empty()) faults->push_back(where + ": " + nameFault);
  if (r.version != kPayloadVersion) {
    faults->push_back(where + ": version " + std::to_string(r.version) + ", not 1");
  }
  if (r.flags != 0) faults->push_back(where + ": flags " + std::to_string(r.flags) + ", not 0");
}

struct PlacedRecord {
  std::string where;  // "RT_RCDATA 1001", "record 2 of the container"
  const RecordInfo* record;
  bool first;  // the place the updater must have
};

// Names compared as the file system compares them, and the updater once, in the first place
// (`firstPlace` says which that is).
void CheckRecordNames(const std::vector<PlacedRecord>& records, const std::string& firstPlace,
                      std::vector<std::string>* faults) {
  // Maps a folded name to the place of its first user. The pointers lead into `records`, which
  // must not change while the map lives.
  std::map<std::string, const std::string*> seen;
  size_t updaters = 0;
  for (const PlacedRecord& placed : records) {
    const std::string& name = placed.record->name;
    // emplace leaves an existing entry alone, so a third record of the same name is also reported
    // against the first and not the second.
    const auto [at, fresh] = seen.emplace(FoldedPayloadName(name), &placed.where);
    if (!fresh) {
      faults->push_back(placed.where + ": name \"" + name + "\" already used by " + *at->second);
    }
    // The updater is matched byte for byte, unlike the folded comparison above: a name that
    // differs from kUpdaterName only in case does not count as the updater, and beside the real
    // one it is reported as a duplicate.
    if (name == kUpdaterName) {
      ++updaters;
      if (!placed.first) faults->push_back(placed.where + ": the updater must be " + firstPlace);
    }
  }
  if (updaters == 0) faults->push_back(std::string("no record named ") + kUpdaterName);
  if (updaters > 1) faults->push_back(std::string("more than one record named ") + kUpdaterName);
}

// Checks an edition whose records are separate RT_RCDATA resources. The first pass judges each
// resource alone and groups them by identifier; the later ones judge the set: total size, gaps,
// languages and names.
void CheckRecords(const ImageReport& report, std::vector<std::string>* faults) {
  // The map keeps identifiers ascending whatever the order of the report, and the gap check below
  // depends on that.
  std::map<uint16_t, std::vector<const ResourceInfo*>> byId;  // identifier -> its languages
  uint64_t payload = 0;  // the sizes as declared, in the file or not
  for (const ResourceInfo& info : report.resources) {
    const ResourceEntry& e = info.entry;
    if (!IsId(e.type, kRtRcdata)) continue;
    payload += e.size;
    const std::string where = Where(e);
    // A resource with a name has no identifier to place in the sequence, so it stays out of
    // `byId`, but its other properties are still checked.
    if (e.name.isName) {
      faults->push_back(where + ": has a name; payload records have identifiers from 1000");
    } else {
      byId[e.name.id].push_back(&info);
    }
    if (!IsId(e.language, 0)) faults->push_back(where + ": not in language 0");
    if (e.codePage != kRecordCodePage) {
      faults->push_back(where + ": code page " + std::to_string(e.codePage) + ", not 1252");
    }
    // The faults above come from the resource's entry alone. From here on the data itself matters,
    // so a resource without usable data is left after one more fault.
    if (!e.dataInFile) {
      faults->push_back(where + ": data lies outside the file");
      continue;
    }
    if (info.recordKind == PayloadRecordKind::kNotARecord) {
      faults->push_back(where + ": not a payload record (no \"bRES\")");
      continue;
    }
    if (info.recordKind == PayloadRecordKind::kTruncated) {
      faults->push_back(where + ": payload record shorter than its header, name and data");
      continue;
    }
    const RecordInfo& r = info.record;
    // Widened to 64 bits before adding, because a dataSize near 4 GiB plus header and name would
    // wrap in 32 bits and could match a small resource.
    const uint64_t expected = uint64_t{kPayloadHeaderSize} + r.name.size() + r.dataSize;
    if (e.size != expected) {
      faults->push_back(where + ": resource size " + std::to_string(e.size) +
                        ", but header, name and data make " + std::to_string(expected));
    }
    CheckRecordFields(where, r, faults);
  }

  const std::string tooLarge = PayloadSizeProblem(payload);
  if (!tooLarge.empty()) faults->push_back(tooLarge);
  if (byId.empty()) {
    faults->push_back("no payload records (RT_RCDATA from 1000)");
    return;
  }
  // After a gap the count resumes from the identifier found, so each gap is reported once: 1000,
  // 1001, 1003, 1004 gives one fault, at 1003 (expected 1002). `next` is 32 bits wide so that
  // 65535 + 1 does not wrap to 0.
  uint32_t next = kFirstRecordId;
  for (const auto& [id, languages] : byId) {
    if (id != next) {
      faults->push_back("RT_RCDATA " + std::to_string(id) + ": identifiers do not run from 1000 " +
                        "without gaps (expected " + std::to_string(next) + ")");
    }
    next = uint32_t{id} + 1;
    if (languages.size() > 1) {
      faults->push_back("RT_RCDATA " + std::to_string(id) + ": more than one language");
    }
  }

  std::vector<PlacedRecord> placed;
  // Only resources that parsed as records have a name to compare. Each language of an identifier
  // takes part, so two languages of one record with the same name also count as a duplicate. If
  // record 1000 itself did not parse, the updater is reported as missing as well.
  for (const auto& [id, languages] : byId) {
    for (const ResourceInfo* info : languages) {
      if (info->recordKind != PayloadRecordKind::kRecord) continue;
      placed.push_back({"RT_RCDATA " + std::to_string(id), &info->record, id == kFirstRecordId});
    }
  }
  CheckRecordNames(placed, "record 1000", faults);
}

// A compressed edition: one RT_RCDATA resource, 1000, holding the container, whose frame decodes
// to records that each pass as a raw record would.
void CheckContainer(const ImageReport& report, std::vector<std::string>* faults) {
  // The caller must have seen that `report.container` is set; it is dereferenced without a test.
  const ContainerReport& c = *report.container;
  for (const ResourceInfo& info : report.resources) {
    const ResourceEntry& e = info.entry;
    if (!IsId(e.type, kRtRcdata) || info.isContainer) continue;
    faults->push_back(Where(e) + ": a compressed edition holds no other RT_RCDATA resource");
  }
  const std::string where = Where(c.entry);
  if (!IsId(c.entry.name, kContainerId)) {
    faults->push_back(where + ": the container must be RT_RCDATA 1000");
  }
  if (!IsId(c.entry.language, 0)) faults->push_back(where + ": not in language 0");
  if (c.entry.codePage != kRecordCodePage) {
    faults->push_back(where + ": code page " + std::to_string(c.entry.codePage) + ", not 1252");
  }
  // Without a valid container there are no sizes or records to judge, and decodeFault carries the
  // reason.
  if (c.kind != PayloadContainerKind::kContainer) {
    faults->push_back(where + ": " + c.decodeFault);
    return;
  }
  // Both size limits are tested ahead of the decode result, so a frame that fails to decode still
  // has its size faults listed.
  const std::string tooLarge = PayloadSizeProblem(c.decodedSize);
  if (!tooLarge.empty()) faults->push_back(tooLarge);
  const std::string tooWide = CompressedFootprintProblem(c.entry.size, c.decodedSize);
  if (!tooWide.empty()) faults->push_back(tooWide);
  if (!c.decodeFault.empty()) {
    faults->push_back(where + ": " + c.decodeFault);
    return;
  }
  // A fault in the record sequence does not end the check: the records that `c.records` does hold
  // are still examined below.
  if (!c.recordsFault.empty()) faults->push_back(where + ": " + c.recordsFault);
  if (c.records.empty()) {
    faults->push_back(where + ": the container holds no records");
    return;
  }
  // CheckRecordNames keeps pointers to the `where` strings, so it may run only once this vector is
  // complete; growing it could move them.
  std::vector<PlacedRecord> placed;
  for (size_t i = 0; i < c.records.size(); ++i) {
    placed.push_back(
        {"record " + std::to_string(i + 1) + " of the container", &c.records[i], i == 0});
    CheckRecordFields(placed.back().where, c.records[i], faults);
  }
  CheckRecordNames(placed, "the container's first record", faults);
}

// Looks at the one string block that holds both report strings. Block numbers are id / 16 + 1 and
// the place inside is id % 16, so 7330 and 7331 are strings 2 and 3 of block 459.
void CheckStrings(const uint8_t* view, const ImageReport& report,
                  std::vector<std::string>* faults) {
  const uint16_t block = kReportStringBlock;
  const ResourceInfo* neutral = nullptr;
  for (const ResourceInfo& info : report.resources) {
    const ResourceEntry& e = info.entry;
    if (!IsId(e.type, kRtString) || !IsId(e.name, block)) continue;
    if (IsId(e.language, 0)) {
      neutral = &info;
    } else {
      faults->push_back(Where(e) + ": the report's strings must be neutral only");
    }
  }
  if (neutral == nullptr) {
    faults->push_back("no RT_STRING block 459 in language 0 (strings 7330 and 7331)");
    return;
  }
  // Must come before the pointer below is formed, since dataOffset means nothing for data outside
  // the file.
  if (!neutral->entry.dataInFile) {
    faults->push_back(Where(neutral->entry) + ": data lies outside the file");
    return;
  }
  const uint8_t* strings = view + neutral->entry.dataOffset;
  // The two strings are judged separately: a fault in the caption does not hide one in the
  // message.
  for (const uint16_t id : {kCaptionStringId, kMessageStringId}) {
    uint64_t offset = 0;
    const int length = StringLength(strings, neutral->entry.size, id % 16, &offset);
    if (length < 0) {
      faults->push_back("string " + std::to_string(id) + ": the string block ends before it");
      continue;
    }
    // A string table stores an unused slot as length 0, so an empty string and a missing one look
    // the same here.
    if (length == 0) {
      faults->push_back("string " + std::to_string(id) + ": empty");
      continue;
    }
    // The units are read one by one as little-endian values, which depends neither on the
    // alignment of the data nor on the byte order of the host. The 2 skips the length word, and
    // StringLength has already shown that all units lie in the block.
    std::u16string text;
    for (int k = 0; k < length; ++k) {
      text.push_back(static_cast<char16_t>(ReadLe16(strings + offset + 2 + 2 * uint64_t(k))));
    }
    const std::string fault =
        id == kCaptionStringId ? CaptionFault(text) : MessageTemplateFault(text);
    if (!fault.empty()) faults->push_back("string " + std::to_string(id) + ": " + fault);
  }
}

}  // namespace

// Works from the strings already in the report and so needs no view. It gives the first fault
// only, the caption's before the message's. An empty string passes here, as a missing one does;
// CheckStrings reports it.
std::string ReportStringsFault(const ImageReport& report) {
  if (!report.reportStrings) return "";
  if (const auto& caption = report.reportStrings->caption; caption && !caption->empty()) {
    if (std::string fault = CaptionFault(*caption); !fault.empty()) {
      return "string " + std::to_string(kCaptionStringId) + ": " + fault;
    }
  }
  if (const auto& message = report.reportStrings->message; message && !message->empty()) {
    if (std::string fault = MessageTemplateFault(*message); !fault.empty()) {
      return "string " + std::to_string(kMessageStringId) + ": " + fault;
    }
  }
  return "";
}

// Gives at most one fault, because each test relies on the one before: the blob can be judged only
// when its header is in the file, and its end only when it is a SEQUENCE.
std::vector<std::string> CertificateFaults(const ImageReport& report) {
  if (!report.certificate) return {"no certificate table (the image is not signed)"};
  const CertificateInfo& c = *report.certificate;
  if (!c.headerInFile) {
    return {"truncated signature: the certificate table lies beyond the end of the file"};
  }
  if (!c.blobIsSequence) return {"the certificate entry holds no DER SEQUENCE"};
  if (c.blobEnd > report.length) {
    return {"truncated signature: the signature blob reaches past the end of the file"};
  }
  return {};
}

std::vector<std::string> VerifyImage(const uint8_t* view, const ImageReport& report,
                                     const VerifyOptions& options) {
  std::vector<std::string> faults;
  if (std::string tooLarge = EditionSizeProblem(report.length); !tooLarge.empty()) {
    faults.push_back(std::move(tooLarge));
  }
  // Only kNeither is a fault; a match with or without the tag block passes.
  if (StoredChecksumMatch(report) == ChecksumMatch::kNeither) {
    // The longer message comes to 81 characters with its three 10-character numbers, well within
    // the buffer.
    char text[160];
    if (!report.untaggedChecksums.empty()) {
      std::snprintf(text, sizeof text,
                    "CheckSum 0x%08x stored, 0x%08x computed, 0x%08x without the tag block",
                    report.pe.checksum, report.computedChecksum, report.untaggedChecksums[0]);
    } else {
      std::snprintf(text, sizeof text, "CheckSum 0x%08x stored, 0x%08x computed",
                    report.pe.checksum, report.computedChecksum);
    }
    faults.push_back(text);
  }
  // The two checks exclude each other: CheckRecords would take the container for a broken record.
  if (report.container) {
    CheckContainer(report, &faults);
  } else {
    CheckRecords(report, &faults);
  }
  CheckStrings(view, report, &faults);
  // An unsigned image passes unless the caller asks for a signature.
  if (options.requireSignature) {
    std::vector<std::string> certificate = CertificateFaults(report);
    // What the signature covers is examined only once the table and its blob are known to lie
    // inside the file.
    if (certificate.empty()) certificate = SignedExtentFaults(view, report);
    for (std::string& fault : certificate) faults.push_back(std::move(fault));
  }
  return faults;
}

}  // namespace exestub::tool
