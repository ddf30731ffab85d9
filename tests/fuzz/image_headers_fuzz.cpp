// The bootstrap's header tests and CheckSum read over any file bytes, checked against the host
// tools' full PE header reader: where both accept a file, they agree on e_lfanew and the CheckSum.
#include <cstddef>
#include <cstdint>
#include <string>

#include "exestub/selfinspect/image_headers.h"
#include "fuzz_check.h"
#include "pe/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size);
  if (length != size) return 0;
  uint32_t peOffset = 0xDEADBEEF;
  const bool found = exestub::FindPeHeaders(data, length, &peOffset);
  uint32_t checksum = 0xDEADBEEF;
  const bool read = exestub::ReadStoredChecksum(data, length, &checksum);
  FUZZ_CHECK(found == read);
  if (!found) {
    // A refusal leaves the outputs untouched.
    FUZZ_CHECK(peOffset == 0xDEADBEEF && checksum == 0xDEADBEEF);
  } else {
    FUZZ_CHECK(uint64_t{peOffset} + exestub::kPeHeaderBound <= length);
    FUZZ_CHECK(data[peOffset] == 'P' && data[peOffset + 1] == 'E' && data[peOffset + 2] == 0 &&
               data[peOffset + 3] == 0);
  }

  exestub::tool::PeImage image;
  std::string error;
  if (exestub::tool::ParsePeImage(data, size, &image, &error) && found) {
    FUZZ_CHECK(image.peOffset == peOffset);
    FUZZ_CHECK(image.checksumOffset == uint64_t{peOffset} + exestub::kChecksumOffset);
    FUZZ_CHECK(image.checksum == checksum);
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A null view is allowed with a length of 0.
  uint32_t peOffset = 0;
  FUZZ_CHECK(!exestub::FindPeHeaders(nullptr, 0, &peOffset));
  return 0;
}
