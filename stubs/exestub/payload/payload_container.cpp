/*
 * Reads and writes the fixed header in front of a compressed payload, and steps through the
 * records the payload decodes to. The header reader copies nothing: it splits the bytes into a
 * stated decoded size and a view of the frame, which the caller has to decode. The record reader
 * then works on those decoded bytes, one record a call, with its position kept in the caller's
 * offset.
 */
#include "exestub/payload/payload_container.h"

#include "exestub/base/byte_order.h"
#include "exestub/base/edition_contract.h"

namespace exestub {
namespace {

constexpr uint8_t kMagic[kContainerMagicSize] = {'b', 'Z', 'S', 'T'};

bool HasMagic(const uint8_t* bytes, size_t length) {
  if (length < kContainerMagicSize) return false;
  for (size_t i = 0; i < kContainerMagicSize; ++i) {
    if (bytes[i] != kMagic[i]) return false;
  }
  return true;
}

}  // namespace

PayloadContainerKind ReadPayloadContainer(const uint8_t* bytes, size_t length,
                                          PayloadContainer* container) {
  if (!HasMagic(bytes, length)) return PayloadContainerKind::kNotAContainer;
  // A length equal to the header size is refused too, so an accepted container has a frameSize of
  // at least 1.
  if (length <= kContainerHeaderSize) return PayloadContainerKind::kMalformed;
  if (ReadLe16(bytes + kContainerVersionOffset) != kContainerVersion ||
      ReadLe16(bytes + kContainerFlagsOffset) != 0) {
    return PayloadContainerKind::kMalformed;
  }
  container->decodedSize = ReadLe64(bytes + kContainerDecodedSizeOffset);
  container->frame = bytes + kContainerHeaderSize;
  container->frameSize = length - kContainerHeaderSize;
  return PayloadContainerKind::kContainer;
}

void WritePayloadContainerHeader(uint8_t* out, uint64_t decodedSize) {
  for (size_t i = 0; i < kContainerMagicSize; ++i) out[i] = kMagic[i];
  WriteLe16(out + kContainerVersionOffset, kContainerVersion);
  WriteLe16(out + kContainerFlagsOffset, 0);
  WriteLe64(out + kContainerDecodedSizeOffset, decodedSize);
}

PackedRecordStep ReadPackedRecord(const uint8_t* bytes, size_t length, size_t* offset,
                                  PayloadRecord* record) {
  if (*offset >= length) return PackedRecordStep::kEnd;
  const uint8_t* at = bytes + *offset;
  const size_t left = length - *offset;
  PayloadRecord read;
  // Bytes without the magic count as damage here, since without a valid record no length tells
  // where the next one starts.
  if (ReadPayloadRecord(at, left, &read) != PayloadRecordKind::kRecord) {
    return PackedRecordStep::kDamaged;
  }
  // ReadPayloadRecord checked that header, name and data fit in `left`.
  *offset += kPayloadHeaderSize + read.nameLength + read.dataSize;
  *record = read;
  return PackedRecordStep::kRecord;
}

}  // namespace exestub
