/*
 * Works out which bytes of a PE file go into its Authenticode digest, or refuses a layout that
 * leaves this unclear. The parsed headers give the two holes, the CheckSum field and the
 * certificate table's entry, and that entry gives the end of the hashed part. Sections are then
 * walked in file order only to reject overlaps and overruns; they add no ranges of their own,
 * since one range runs from behind the entry to that end. IsCoveredBySignature answers queries
 * from the finished ranges.
 */
#include "pe/authenticode_ranges.h"

#include <algorithm>

#include "pe/pe_image.h"

namespace exestub::tool {
namespace {

bool Fail(std::string* error, std::string reason) {
  *error = std::move(reason);
  return false;
}

// Appends [begin, end) to `ranges`, merged into the last range when it touches it.
void Cover(std::vector<DigestRange>* ranges, uint64_t begin, uint64_t end) {
  if (end <= begin) return;
  if (!ranges->empty() && ranges->back().offset + ranges->back().size == begin) {
    ranges->back().size += end - begin;
  } else {
    ranges->push_back({begin, end - begin});
  }
}

std::string SectionName(const PeSection& section, size_t index) {
  return "section " + std::to_string(index + 1) +
         (section.name.empty() ? std::string() : " (" + section.name + ")");
}

}  // namespace

bool ComputeAuthenticodeCoverage(const uint8_t* view, size_t length, AuthenticodeCoverage* coverage,
                                 std::string* error) {
  *coverage = AuthenticodeCoverage{};
  PeImage pe;
  if (!ParsePeImage(view, length, &pe, error)) return false;
  if (pe.dataDirectories.size() <= kCertificateDirectoryIndex) {
    return Fail(error, "fewer than 5 data directories: the image has no certificate table entry");
  }
  const uint64_t checksum = pe.checksumOffset;
  const uint64_t entry = pe.dataDirectoryOffset + 8 * kCertificateDirectoryIndex;
  const PeDataDirectory table = pe.dataDirectories[kCertificateDirectoryIndex];
  coverage->checksumOffset = checksum;
  coverage->directoryEntryOffset = entry;

  uint64_t end = length;  // where the hashed part of the file ends
  // In this directory the VirtualAddress field holds a file offset, not an RVA, so it is compared
  // with the file length directly.
  if (table.virtualAddress != 0) {
    if (!RangeFits(table.virtualAddress, table.size, length)) {
      return Fail(error,
                  "truncated signature: the certificate table reaches past the end of the file");
    }
    if (table.virtualAddress < pe.sizeOfHeaders) {
      return Fail(error, "the certificate table lies inside the headers");
    }
    if (table.virtualAddress % 8 != 0) {
      return Fail(error, "the certificate table does not start on a multiple of 8");
    }
    end = table.virtualAddress;
    coverage->hasTable = true;
    coverage->bytesAfterTable = length - (uint64_t{table.virtualAddress} + table.size);
  }
  coverage->tableOffset = end;
  coverage->tableSize = table.size;
  if (pe.sizeOfHeaders < entry + 8 || pe.sizeOfHeaders > end) {
    return Fail(error, "SizeOfHeaders (" + std::to_string(pe.sizeOfHeaders) +
                           ") does not lie between the data directories and the " +
                           (coverage->hasTable ? "certificate table" : "end of the file"));
  }

  std::vector<size_t> order;
  for (size_t i = 0; i < pe.sections.size(); ++i) {
    // A section without raw data may have a PointerToRawData of 0, which the header check below
    // would refuse.
    if (pe.sections[i].sizeOfRawData != 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return pe.sections[a].pointerToRawData < pe.sections[b].pointerToRawData;
  });

  // The CheckSum lies in the optional header before the data directories.
  Cover(&coverage->ranges, 0, checksum);
  // In a PE32 image with its PE signature at 128, the CheckSum lies at 216 and the entry at 280,
  // so the ranges become [0, 216), [220, 280) and [288, end).
  Cover(&coverage->ranges, checksum + 4, entry);
  uint64_t covered = pe.sizeOfHeaders;
  // Never used as an index with this start value: the first section is checked against
  // SizeOfHeaders, which `covered` still equals, before the overlap test.
  size_t previous = order.size();
  for (const size_t i : order) {
    const PeSection& section = pe.sections[i];
    const uint64_t begin = section.pointerToRawData;
    const uint64_t sectionEnd = begin + section.sizeOfRawData;
    if (begin < pe.sizeOfHeaders) {
      return Fail(error, SectionName(section, i) + ": its raw data starts inside the headers");
    }
    if (begin < covered) {
      return Fail(error, SectionName(section, i) + ": its raw data overlaps that of " +
                             SectionName(pe.sections[previous], previous));
    }
    if (sectionEnd > end) {
      return Fail(error, SectionName(section, i) + ": its raw data reaches " +
                             (coverage->hasTable ? "into the certificate table"
                                                 : "past the end of the file"));
    }
    covered = sectionEnd;
    previous = i;
  }
  // Headers, sections, the bytes between them and those behind the last: everything up to `end`.
  Cover(&coverage->ranges, entry + 8, end);
  // An end of 1001 gives 8 - 1 = 7 zero bytes; at 1000 the outer modulo turns 8 into 0.
  coverage->zeroPadding = static_cast<uint32_t>((8 - end % 8) % 8);
  return true;
}

bool IsCoveredBySignature(const AuthenticodeCoverage& coverage, uint64_t offset, uint64_t size) {
  if (size == 0) return true;
  for (const DigestRange& range : coverage.ranges) {
    // Testing the start first keeps the subtraction from wrapping. The ranges never touch, so
    // bytes that span two of them include a hole and do not count as covered.
    if (offset >= range.offset && RangeFits(offset - range.offset, size, range.size)) return true;
  }
  return false;
}

}  // namespace exestub::tool
