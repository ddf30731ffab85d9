#include "exestub/payload/payload_record.h"

#include "exestub/base/byte_order.h"

namespace exestub {
namespace {

constexpr uint8_t kMagic[kPayloadMagicSize] = {'b', 'R', 'E', 'S'};

}  // namespace

PayloadRecordKind ReadPayloadRecord(const uint8_t* bytes, size_t length, PayloadRecord* record) {
  if (length < kPayloadMagicSize) return PayloadRecordKind::kNotARecord;
  for (size_t i = 0; i < kPayloadMagicSize; ++i) {
    if (bytes[i] != kMagic[i]) return PayloadRecordKind::kNotARecord;
  }
  if (length < kPayloadHeaderSize) return PayloadRecordKind::kTruncated;
  const uint32_t dataSize = ReadLe32(bytes + kPayloadDataSizeOffset);
  const uint16_t nameLength = ReadLe16(bytes + kPayloadNameLengthOffset);
  // Both sides stay below length, so neither subtraction can wrap.
  const size_t afterHeader = length - kPayloadHeaderSize;
  if (nameLength > afterHeader || dataSize > afterHeader - nameLength) {
    return PayloadRecordKind::kTruncated;
  }
  record->name = bytes + kPayloadHeaderSize;
  record->nameLength = nameLength;
  record->data = record->name + nameLength;
  record->dataSize = dataSize;
  return PayloadRecordKind::kRecord;
}

bool IsContainedPayloadName(const uint8_t* name, size_t length) {
  if (length > kPayloadMaxNameLength) return false;
  size_t effective = length;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = name[i];
    if (c == '\\' || c == '/' || c == ':') return false;
    if (c == 0 && effective == length) effective = i;
  }
  const bool dot = effective == 1 && name[0] == '.';
  const bool dotDot = effective == 2 && name[0] == '.' && name[1] == '.';
  return !dot && !dotDot;
}

void WritePayloadHeader(uint8_t* out, uint64_t fileTime, uint32_t dataSize, uint16_t nameLength) {
  for (size_t i = 0; i < kPayloadMagicSize; ++i) out[i] = kMagic[i];
  WriteLe32(out + kPayloadVersionOffset, kPayloadVersion);
  WriteLe16(out + kPayloadFlagsOffset, 0);
  // FILETIME: the low 32 bits first.
  WriteLe32(out + kPayloadFileTimeOffset, static_cast<uint32_t>(fileTime));
  WriteLe32(out + kPayloadFileTimeOffset + 4, static_cast<uint32_t>(fileTime >> 32));
  WriteLe32(out + kPayloadDataSizeOffset, dataSize);
  WriteLe16(out + kPayloadNameLengthOffset, nameLength);
}

}  // namespace exestub
