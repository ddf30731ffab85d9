/*
 * Lists the places where a signed image would let bytes outside its signature be mapped or read.
 * SignedExtentFaults computes the signature's coverage once, then holds against it first the
 * certificate table's tail, then each section's loader view, then each resource's data. The range
 * and hex helpers only word the messages, and an empty list means nothing was found or there was
 * no coverage to test against.
 */
#include "edition/signed_extent.h"

#include <cstdio>

#include "pe/authenticode_ranges.h"
#include "pe/certificate_entries.h"

namespace exestub::tool {
namespace {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string FileRange(uint64_t offset, uint64_t size) {
  return "file bytes " + Hex(offset) + " to " + Hex(offset + size);
}

// What the range [offset, offset + size), not wholly covered, takes in: the table, or else one of
// the two fields the digest leaves out of the headers.
std::string Uncovered(const AuthenticodeCoverage& coverage, uint64_t offset, uint64_t size) {
  // The end is exclusive: with the table at 0x1200, a range ending at 0x1200 stops short of it,
  // and one ending at 0x1201 takes in its first byte. Since the caller passes only ranges that are
  // not wholly covered, one that ends by the table must touch a header field.
  if (offset + size > coverage.tableOffset) {
    return "the certificate table (at " + Hex(coverage.tableOffset) + ")";
  }
  return "the CheckSum or the certificate table's directory entry";
}

}  // namespace

std::vector<std::string> SignedExtentFaults(const uint8_t* view, const ImageReport& report) {
  AuthenticodeCoverage coverage;
  std::string error;
  if (!ComputeAuthenticodeCoverage(view, report.length, &coverage, &error) || !coverage.hasTable) {
    return {};
  }
  std::vector<std::string> faults;
  if (const uint64_t behind = BytesBehindFirstCertificateEntry(
          view, report.length, coverage.tableOffset, coverage.tableSize);
      behind != 0) {
    faults.push_back("the certificate table holds more than one entry (" + std::to_string(behind) +
                     " bytes behind the first), which no check reads");
  }
  for (size_t i = 0; i < report.pe.sections.size(); ++i) {
    const PeSection& section = report.pe.sections[i];
    // The loader's view is tested, not the section header's raw size, because the view can reach
    // further into the file.
    const SectionFileView mapped = LoaderFileView(section);
    if (IsCoveredBySignature(coverage, mapped.fileStart, mapped.size)) continue;
    faults.push_back("section " + std::to_string(i + 1) +
                     (section.name.empty() ? "" : " (" + section.name + ")") +
                     ": the loader maps " + FileRange(mapped.fileStart, mapped.size) +
                     ", which take in " + Uncovered(coverage, mapped.fileStart, mapped.size) +
                     ": bytes the signature does not cover would run");
  }
  for (const ResourceInfo& info : report.resources) {
    const ResourceEntry& e = info.entry;
    // An entry whose data is not in the file has no file bytes to hold against the coverage.
    if (!e.dataInFile || IsCoveredBySignature(coverage, e.dataOffset, e.size)) continue;
    faults.push_back(TypeText(e.type) + " " + KeyText(e.name) + ": its data (" +
                     FileRange(e.dataOffset, e.size) + ") takes in " +
                     Uncovered(coverage, e.dataOffset, e.size) +
                     ": the bootstrap would read bytes the signature does not cover");
  }
  return faults;
}

}  // namespace exestub::tool
