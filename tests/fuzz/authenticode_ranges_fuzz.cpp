// What the Authenticode digest covers, over any file bytes: the ranges lie in the file, ascend
// without touching, leave out exactly the CheckSum, the certificate table's directory entry and the
// table, and cover everything else before the table; the padding makes the hashed length a
// multiple of 8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "pe/authenticode_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace exestub::tool;
  AuthenticodeCoverage coverage;
  std::string error;
  if (!ComputeAuthenticodeCoverage(data, size, &coverage, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(coverage.tableOffset <= size);
  FUZZ_CHECK(coverage.tableOffset + coverage.tableSize + coverage.bytesAfterTable ==
             (coverage.hasTable ? size : coverage.tableOffset + coverage.tableSize));
  uint64_t covered = 0;
  uint64_t previousEnd = 0;
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < coverage.ranges.size(); ++i) {
    const DigestRange& range = coverage.ranges[i];
    FUZZ_CHECK(range.size > 0);
    FUZZ_CHECK(i == 0 || range.offset > previousEnd);
    FUZZ_CHECK(range.offset + range.size <= coverage.tableOffset);
    sink = sink + data[range.offset] + data[range.offset + range.size - 1];
    previousEnd = range.offset + range.size;
    covered += range.size;
  }
  FUZZ_CHECK(covered + 12 == coverage.tableOffset);
  FUZZ_CHECK((coverage.tableOffset + coverage.zeroPadding) % 8 == 0 && coverage.zeroPadding < 8);
  return 0;
}
