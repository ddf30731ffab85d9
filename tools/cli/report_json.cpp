/*
 * Builds the JSON answers of inspect and verify by appending to one string. Small helpers turn an
 * entry, a record or a container into members, and the two Format functions put the brackets and
 * commas around them. Commas are a matter of agreement between them: entry members start without
 * one, record members with one. Values that do not apply are written as null or left out. Text
 * from the image or the host goes through the string helper, so a quote or control character in it
 * cannot break the syntax.
 */
#include "cli/report_json.h"

#include <type_traits>

#include "cli/report_format.h"

namespace exestub::tool {
namespace {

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

// The JSON type tells names from ids: a resource named 12 gives the string "12", one with id 12
// gives the bare number.
std::string JsonKey(const ResourceKey& key) {
  return key.isName ? JsonString(key.name) : std::to_string(key.id);
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

// Returns members without braces and without a comma at either end, so the caller opens the object
// and can append more.
std::string JsonEntry(const ResourceEntry& e) {
  return "\"type\":" + JsonString(TypeText(e.type)) + ",\"typeId\":" + JsonKey(e.type) +
         ",\"name\":" + JsonKey(e.name) + ",\"language\":" + JsonKey(e.language) +
         ",\"codePage\":" + std::to_string(e.codePage) + ",\"size\":" + std::to_string(e.size) +
         ",\"dataInFile\":" + JsonBool(e.dataInFile);
}

// Starts with a comma, so it must follow another member: index for a container's record, the entry
// members for a resource's.
std::string JsonRecordFields(const RecordInfo& record) {
  return ",\"recordName\":" + JsonString(record.name) +
         ",\"nameLength\":" + std::to_string(record.name.size()) +
         ",\"dataSize\":" + std::to_string(record.dataSize) +
         ",\"version\":" + std::to_string(record.version) +
         ",\"flags\":" + std::to_string(record.flags) +
         ",\"fileTime\":" + std::to_string(record.fileTime) +
         ",\"fileTimeUtc\":" + JsonString(FileTimeText(record.fileTime));
}

// decodes speaks of the frame alone: when the frame decodes but its records break off, decodes is
// true and fault holds the records' fault. fault is empty when neither failed.
std::string JsonContainer(const ContainerReport& c) {
  std::string out =
      "{" + JsonEntry(c.entry) +
      ",\"header\":" + JsonBool(c.kind == PayloadContainerKind::kContainer) +
      ",\"decodedSize\":" + std::to_string(c.decodedSize) +
      ",\"frameSize\":" + std::to_string(c.frameSize) +
      ",\"checksum\":" + (c.hasChecksum ? std::to_string(c.checksum) : std::string("null")) +
      ",\"decodes\":" + JsonBool(c.decodeFault.empty()) +
      ",\"fault\":" + JsonString(c.decodeFault.empty() ? c.recordsFault : c.decodeFault);
  return out + "}";
}

}  // namespace

std::string FormatReportJson(const std::string& path, const ImageReport& r) {
  // The path's high bytes stay as they are, so a UTF-8 path remains UTF-8: escaped as Latin-1, the
  // two bytes C3 BC of one letter would turn into two characters.
  std::string out = "{\"path\":" + JsonString(path, /*passHighBytes=*/true);
  out += ",\"length\":" + std::to_string(r.length);
  out +=
      ",\"format\":" + JsonString(std::string(r.pe.optionalMagic == kPe32Magic ? "PE32" : "PE32+"));
  out += ",\"machine\":" + std::to_string(r.pe.machine);
  out += ",\"subsystem\":" + std::to_string(r.pe.subsystem);
  // Indexed by the value of ChecksumMatch, so the order of these words must follow its
  // enumerators.
  static const char* const kMatches[] = {"own", "untagged", "neither"};
  out += ",\"checksum\":{\"stored\":" + std::to_string(r.pe.checksum) +
         ",\"computed\":" + std::to_string(r.computedChecksum) + ",\"untagged\":[";
  for (size_t i = 0; i < r.untaggedChecksums.size(); ++i) {
    out += (i == 0 ? "" : ",") + std::to_string(r.untaggedChecksums[i]);
  }
  out +=
      std::string("],\"matches\":\"") + kMatches[static_cast<int>(StoredChecksumMatch(r))] + "\"}";
  out += ",\"container\":" + (r.container ? JsonContainer(*r.container) : std::string("null"));
  out += ",\"records\":[";
  // Shared by both loops that fill records, so the comma is right even when records lie beside a
  // container.
  bool first = true;
  if (r.container) {
    // A compressed edition's records, numbered from 1 in the container.
    for (size_t i = 0; i < r.container->records.size(); ++i) {
      out += (first ? "{\"index\":" : ",{\"index\":") + std::to_string(i + 1) +
             JsonRecordFields(r.container->records[i]) + "}";
      first = false;
    }
  }
  for (const ResourceInfo& info : r.resources) {
    if (info.recordKind != PayloadRecordKind::kRecord) continue;
    out += first ? "{" : ",{";
    first = false;
    out += JsonEntry(info.entry) + JsonRecordFields(info.record) + "}";
  }
  out += "],\"otherResources\":[";
  first = true;
  for (const ResourceInfo& info : r.resources) {
    // The opposite of the test in the loop above, so a resource lands in exactly one of the two
    // arrays.
    if (info.recordKind == PayloadRecordKind::kRecord) continue;
    out += first ? "{" : ",{";
    first = false;
    out += JsonEntry(info.entry);
    if (IsId(info.entry.type, kRtRcdata)) {
      out += ",\"truncatedRecord\":" + JsonBool(info.recordKind == PayloadRecordKind::kTruncated) +
             ",\"container\":" + JsonBool(info.isContainer);
    }
    out += "}";
  }
  out += "],\"reportStrings\":";
  if (r.reportStrings) {
    const auto text = [](const std::optional<std::u16string>& s) {
      return s ? JsonString(*s) : std::string("null");
    };
    out += "{\"caption\":" + text(r.reportStrings->caption) +
           ",\"message\":" + text(r.reportStrings->message) + "}";
  } else {
    out += "null";
  }
  out += ",\"certificateTable\":";
  // The certificate table is the last member, so the object can be closed here.
  if (!r.certificate) return out + "null}";
  const CertificateInfo& c = *r.certificate;
  out += "{\"offset\":" + std::to_string(c.offset) +
         ",\"directorySize\":" + std::to_string(c.directorySize) +
         ",\"entryInFile\":" + JsonBool(c.headerInFile);
  // These three come from the table entry itself; when it is not in the file they are left out,
  // not shown as zeros.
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

std::string FormatVerifyJson(const std::string& path, const std::vector<std::string>& faults,
                             const SignatureCheck* signature, const std::string& caFile) {
  std::string out = "{\"path\":" + JsonString(path, /*passHighBytes=*/true) +
                    ",\"ok\":" + JsonBool(faults.empty()) + ",\"faults\":[";
  for (size_t i = 0; i < faults.size(); ++i) {
    out += (i == 0 ? "" : ",") + JsonString(faults[i], /*passHighBytes=*/true);
  }
  out += "],\"signature\":";
  // Null here means not checked, which a reader must not take for a signature that failed.
  if (signature == nullptr) return out + "null}";
  out += "{\"available\":" + JsonBool(signature->available) +
         ",\"digest\":" + JsonString(signature->digestName) +
         ",\"signer\":" + JsonString(signature->signer, /*passHighBytes=*/true) +
         ",\"trustChecked\":" + JsonBool(signature->trustChecked) + ",\"caFile\":" +
         (caFile.empty() ? std::string("null") : JsonString(caFile, /*passHighBytes=*/true));
  return out + "}}";
}

}  // namespace exestub::tool
