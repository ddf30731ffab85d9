/*
 * Checks and builds the 24-byte header of a payload record and judges payload names, working on
 * raw bytes with no allocation. ReadPayloadRecord tests the magic, then the header size, then the
 * two claimed lengths, and only then hands out pointers into the caller's buffer, so a record is
 * usable only while that buffer lives. It does not judge the name it returns; that is a separate
 * call to CheckPayloadName or IsPayloadName. WritePayloadHeader fills the same offsets, leaving
 * name and data to its caller.
 */
#include "exestub/payload/payload_record.h"

#include "exestub/base/byte_order.h"

namespace exestub {
namespace {

constexpr uint8_t kMagic[kPayloadMagicSize] = {'b', 'R', 'E', 'S'};

bool IsReservedCharacter(uint8_t c) {
  return c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
         c == '?' || c == '*';
}

uint8_t UpperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// Only `text` is folded, so `upper` must already be in capitals and hold at least `length`
// characters.
bool SameUpper(const uint8_t* text, const char* upper, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (UpperAscii(text[i]) != static_cast<uint8_t>(upper[i])) return false;
  }
  return true;
}

// The names the platform opens as devices in every directory.
bool IsDeviceName(const uint8_t* base, size_t length) {
  if (length == 3) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : kDevices) {
      if (SameUpper(base, device, 3)) return true;
    }
    return false;
  }
  if (length == 4) {
    // COM1-COM9 and LPT1-LPT9; COM0 and LPT0 are plain names.
    return (SameUpper(base, "COM", 3) || SameUpper(base, "LPT", 3)) && base[3] >= '1' &&
           base[3] <= '9';
  }
  return (length == 6 && SameUpper(base, "CONIN$", 6)) ||
         (length == 7 && SameUpper(base, "CONOUT$", 7));
}

}  // namespace

PayloadRecordKind ReadPayloadRecord(const uint8_t* bytes, size_t length, PayloadRecord* record) {
  if (length < kPayloadMagicSize) return PayloadRecordKind::kNotARecord;
  for (size_t i = 0; i < kPayloadMagicSize; ++i) {
    if (bytes[i] != kMagic[i]) return PayloadRecordKind::kNotARecord;
  }
  // The magic is tested first, so 10 bytes starting with "bRES" count as truncated, while 3 bytes
  // are no record at all.
  if (length < kPayloadHeaderSize) return PayloadRecordKind::kTruncated;
  const uint32_t dataSize = ReadLe32(bytes + kPayloadDataSizeOffset);
  const uint16_t nameLength = ReadLe16(bytes + kPayloadNameLengthOffset);
  // Both sides stay below length, so neither subtraction can wrap.
  const size_t afterHeader = length - kPayloadHeaderSize;
  // With length 40, 16 bytes follow the header: a name of 10 leaves room for 6 data bytes, and a
  // dataSize of 7 is refused. Adding the two claimed sizes instead could wrap where size_t has 32
  // bits.
  if (nameLength > afterHeader || dataSize > afterHeader - nameLength) {
    return PayloadRecordKind::kTruncated;
  }
  record->name = bytes + kPayloadHeaderSize;
  record->nameLength = nameLength;
  record->data = record->name + nameLength;
  record->dataSize = dataSize;
  return PayloadRecordKind::kRecord;
}

PayloadNameFault CheckPayloadName(const uint8_t* name, size_t length) {
  if (length == 0) return PayloadNameFault::kEmpty;
  if (length > kPayloadMaxNameLength) return PayloadNameFault::kTooLong;
  // Equality with `length` doubles as "no dot seen yet", so later dots change nothing:
  // "nul.tar.gz" gives 3.
  size_t baseLength = length;  // the part before the first dot: what names a device
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = name[i];
    if (c < 0x20 || c == 0x7F) return PayloadNameFault::kControlCharacter;
    if (c >= 0x80) return PayloadNameFault::kNotAscii;
    if (IsReservedCharacter(c)) return PayloadNameFault::kReservedCharacter;
    if (c == '.' && baseLength == length) baseLength = i;
  }
  // The empty name has already returned, so this index is valid.
  const uint8_t last = name[length - 1];
  if (last == '.' || last == ' ') return PayloadNameFault::kTrailingDotOrBlank;
  // The platform takes "con  .txt" for the device too: blanks before the extension do not count.
  while (baseLength > 0 && name[baseLength - 1] == ' ') --baseLength;
  // A name such as ".con" has an empty base here and matches no device.
  if (IsDeviceName(name, baseLength)) return PayloadNameFault::kDeviceName;
  return PayloadNameFault::kNone;
}

bool IsPayloadName(const uint8_t* name, size_t length) {
  return CheckPayloadName(name, length) == PayloadNameFault::kNone;
}

void WritePayloadHeader(uint8_t* out, uint64_t fileTime, uint32_t dataSize, uint16_t nameLength) {
  for (size_t i = 0; i < kPayloadMagicSize; ++i) out[i] = kMagic[i];
  WriteLe32(out + kPayloadVersionOffset, kPayloadVersion);
  WriteLe16(out + kPayloadFlagsOffset, 0);
  // FILETIME: the low 32 bits first.
  WriteLe32(out + kPayloadFileTimeOffset, static_cast<uint32_t>(fileTime));
  // The high half fills offsets 14 to 17, right up to dataSize at 18.
  WriteLe32(out + kPayloadFileTimeOffset + 4, static_cast<uint32_t>(fileTime >> 32));
  WriteLe32(out + kPayloadDataSizeOffset, dataSize);
  WriteLe16(out + kPayloadNameLengthOffset, nameLength);
}

}  // namespace exestub
