#include "exestub/payload/payload_record.h"

namespace exestub {
namespace {

constexpr uint8_t kMagic[kPayloadMagicSize] = {'b', 'R', 'E', 'S'};

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void WriteLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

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
