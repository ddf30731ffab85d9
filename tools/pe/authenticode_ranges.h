// What the Authenticode signature of a PE image covers: the bytes of the file that go into the
// image digest, in the order they are hashed. Portable and free of any crypto library, so that it
// can be tested and fuzzed on its own; the signature check hashes what it reports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exestub::tool {

struct DigestRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct AuthenticodeCoverage {
  // File ranges in ascending order, disjoint and not adjacent (touching ranges are merged), none
  // empty. Hashed in this order, then `zeroPadding` zero bytes.
  std::vector<DigestRange> ranges;
  uint32_t zeroPadding = 0;
  // What the digest leaves out: the CheckSum field (4 bytes), the certificate table's data
  // directory entry (8 bytes) and the certificate table itself.
  uint64_t checksumOffset = 0;
  uint64_t directoryEntryOffset = 0;
  bool hasTable = false;     // the entry's file offset C is not 0
  uint64_t tableOffset = 0;  // C, or the file's length when there is no table
  uint64_t tableSize = 0;    // the entry's Size
  // Bytes of the file behind the certificate table: no signature covers them.
  uint64_t bytesAfterTable = 0;
};

// Computes what the signature of the image in the `length` bytes at `view` covers:
//   1. the headers from offset 0 to SizeOfHeaders, less the CheckSum field and the certificate
//      table's directory entry;
//   2. the raw data of every section with a SizeOfRawData above 0, in the order of their
//      PointerToRawData (the order of the file, whatever the order of the section table);
//   3. the bytes from the end of the last section up to the certificate table (or up to the end of
//      the file when there is none);
//   4. when the hashed part of the file does not end on a multiple of 8, zero bytes up to it (the
//      padding a signer adds in front of the table it appends).
// Bytes between the headers and the first section, and between sections, are covered too, where
// they lie: signing tools hash the file in order up to the certificate table, so a changed byte
// anywhere there breaks the signature. (The Authenticode PE format document hashes the sections
// alone and then "extra data" counted from the sum of their sizes; with a gap between sections
// that rule hashes some bytes twice and the gap not at all, and gives a digest that no signer
// produced for such an image.)
// Refuses, with a one-line reason in `*error`, what no two signers would hash alike: not a PE
// image; fewer than 5 data directories (no certificate table entry); SizeOfHeaders before the end
// of that entry or beyond the hashed part of the file; a certificate table that lies inside the
// headers or reaches past the file, or does not start on a multiple of 8; a section whose raw data
// starts inside the headers, reaches into the certificate table or past the file, or overlaps
// another's.
[[nodiscard]] bool ComputeAuthenticodeCoverage(const uint8_t* view, size_t length,
                                               AuthenticodeCoverage* coverage, std::string* error);

// Whether the `size` bytes at file offset `offset` all go into the image digest: they lie inside
// one of `coverage.ranges`. A range of 0 bytes counts as covered.
[[nodiscard]] bool IsCoveredBySignature(const AuthenticodeCoverage& coverage, uint64_t offset,
                                        uint64_t size);

}  // namespace exestub::tool
