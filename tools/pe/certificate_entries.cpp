/*
 * Measures what a certificate table holds behind its first entry, taking the furthest of three
 * possible ends for that entry: its dwLength, its DER blob and a tag block.
 */
#include "pe/certificate_entries.h"

#include <algorithm>

#include "exestub/base/byte_order.h"
#include "exestub/selfinspect/extra_tag.h"

namespace exestub::tool {
uint64_t BytesBehindFirstCertificateEntry(const uint8_t* view, size_t length, uint64_t tableOffset,
                                          uint64_t tableSize) {
  if (!RangeFits(tableOffset, kEntryPrefixSize, length)) return 0;
  const uint8_t* entry = view + tableOffset;
  uint64_t firstEnd = ReadLe32(entry);
  // TagBlockOffset is 0 unless the blob starts 0x30 0x82, whose two length bytes give its end.
  if (const uint32_t block = TagBlockOffset(entry + 8); block != 0) {
    firstEnd = std::max<uint64_t>(firstEnd, kEntryPrefixSize + ReadBe16(entry + 10));
    if (RangeFits(tableOffset + block, kTagHeaderSize, length) &&
        std::equal(kTagMagic, kTagMagic + 4, entry + block)) {
      const uint64_t text = ReadBe16(entry + block + 4);
      firstEnd = std::max<uint64_t>(firstEnd, block + kTagHeaderSize + text);
    }
  }
  // The first check put tableOffset inside the file, so the subtraction cannot wrap. A dwLength of
  // 1001 with no later end rounds up to 1008, and a table of 1024 bytes then leaves 16.
  const uint64_t tableEnd = std::min<uint64_t>(tableSize, length - tableOffset);
  firstEnd = RoundUpTo8(firstEnd);
  return tableEnd > firstEnd ? tableEnd - firstEnd : 0;
}

}  // namespace exestub::tool
