#include "exestub/selfinspect/image_headers.h"

#include "exestub/base/byte_order.h"

namespace exestub {

bool FindPeHeaders(const uint8_t* view, uint32_t length, uint32_t* peOffset) {
  if (length < kDosHeaderSize) return false;
  if (ReadLe16(view) != 0x5A4D) return false;  // "MZ"
  const uint32_t lfanew = ReadLe32(view + kLfanewOffset);
  // 64-bit sum: an e_lfanew near 2^32 must not wrap round to a small offset.
  if (static_cast<uint64_t>(lfanew) + kPeHeaderBound > length) return false;
  if (ReadLe32(view + lfanew) != 0x00004550) return false;  // "PE\0\0"
  *peOffset = lfanew;
  return true;
}

bool ReadStoredChecksum(const uint8_t* view, uint32_t length, uint32_t* checksum) {
  uint32_t peOffset = 0;
  if (!FindPeHeaders(view, length, &peOffset)) return false;
  *checksum = ReadLe32(view + peOffset + kChecksumOffset);
  return true;
}

}  // namespace exestub
