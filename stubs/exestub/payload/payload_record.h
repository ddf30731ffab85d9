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
// The one record the bootstrap starts after the extraction.
constexpr char kUpdaterName[] = "BrelixUpdater.exe";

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

// True when `name` (`length` bytes) can be created as a file in the current directory and nowhere
// else: at most 259 bytes, no path separator ('\\' or '/'), no drive colon, and not "." or ".." as
// the whole name. A zero byte ends the name as the file system sees it, so the part before the
// first zero byte is what is tested for "." and ".."; an empty name passes, and the file system
// refuses it.
[[nodiscard]] bool IsContainedPayloadName(const uint8_t* name, size_t length);

// Writes the 24-byte header for a record with these fields into `out` (24 bytes).
void WritePayloadHeader(uint8_t* out, uint64_t fileTime, uint32_t dataSize, uint16_t nameLength);

}  // namespace exestub
