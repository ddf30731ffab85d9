// The payload record: one payload file inside one RT_RCDATA resource.
//
// clang-format off
// Layout, little-endian and packed (each field follows the previous one directly):
//   offset  size        field       value
//        0  4 bytes     magic       "bRES", exact and case-sensitive
//        4  u32         version     1 (written by the builder, never read by the extraction)
//        8  u16         flags       0 (idem)
//       10  u64         fileTime    FILETIME of the payload file, UTC (idem)
//       18  u32         dataSize    bytes of data
//       22  u16         nameLength  bytes of name
//       24  nameLength  name        ANSI characters, no terminator
//     then  dataSize    data        the file's bytes, unchanged
// clang-format on
// Readers take a pointer and a length and never lay a struct over the bytes: the header is packed
// and a resource may start at any address.
#pragma once
#include <cstddef>
#include <cstdint>

namespace exestub {

constexpr size_t kPayloadHeaderSize = 24;
constexpr size_t kPayloadMagicSize = 4;
constexpr size_t kPayloadVersionOffset = 4;
constexpr size_t kPayloadFlagsOffset = 8;
constexpr size_t kPayloadFileTimeOffset = 10;
constexpr size_t kPayloadDataSizeOffset = 18;
constexpr size_t kPayloadNameLengthOffset = 22;
constexpr uint32_t kPayloadVersion = 1;
// The name and one terminating zero must fit a MAX_PATH (260) byte buffer.
constexpr uint32_t kPayloadMaxNameLength = 259;

// What the fixed fields of a header say; name and data are views into the record's own bytes.
struct PayloadRecord {
  const uint8_t* name = nullptr;
  uint16_t nameLength = 0;
  const uint8_t* data = nullptr;
  uint32_t dataSize = 0;
};

enum class PayloadRecordKind {
  kNotARecord,  // fewer than 4 bytes, or the first 4 are not "bRES": pass it over
  kTruncated,   // the magic, but shorter than the header or than the name and data it claims
  kRecord,      // a whole record; trailing bytes after data are not looked at
};

// Reads the record at `bytes` (`length` bytes). Reads magic, dataSize and nameLength only; version,
// flags and fileTime are never looked at. Fills `record` only when the result is kRecord, and never
// reads a byte at or past `bytes + length`.
[[nodiscard]] PayloadRecordKind ReadPayloadRecord(const uint8_t* bytes, size_t length,
                                                  PayloadRecord* record);

// Why Windows would not create a file of exactly the name `name` (`length` bytes, ANSI) in the
// current directory, or kNone when it would. The one name rule of the bootstrap's extraction and
// cleanup and of every tool that makes or checks an edition.
enum class PayloadNameFault {
  kNone,
  kEmpty,               // no bytes at all
  kTooLong,             // more than 259 bytes: no room for the terminator in MAX_PATH
  kControlCharacter,    // a byte below 0x20 (a zero byte among them) or DEL (0x7F)
  kNotAscii,            // a byte from 0x80 up: it reads differently in each ANSI code page
  kReservedCharacter,   // < > : " / \ | ? *: a path separator, a drive or stream colon, a wildcard
  kTrailingDotOrBlank,  // the platform strips a trailing dot or blank ("." and ".." among them)
  kDeviceName,          // CON PRN AUX NUL COM1-COM9 LPT1-LPT9 CONIN$ CONOUT$, in any case, alone or
                        // before an extension or blanks ("nul.txt", "Com1 .log")
};
[[nodiscard]] PayloadNameFault CheckPayloadName(const uint8_t* name, size_t length);

// CheckPayloadName(name, length) == kNone.
[[nodiscard]] bool IsPayloadName(const uint8_t* name, size_t length);

// Writes the 24-byte header for a record with these fields into `out` (24 bytes).
void WritePayloadHeader(uint8_t* out, uint64_t fileTime, uint32_t dataSize, uint16_t nameLength);

}  // namespace exestub
