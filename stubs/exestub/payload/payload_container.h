// The compressed edition's container: the header in front of its one zstd frame, and the payload
// records back to back that the frame decodes to. The layout is in exestub/base/edition_contract.h.
// Portable and free of the C run-time: the bootstrap and the host tools read it the same way.
#pragma once
#include <cstddef>
#include <cstdint>

#include "exestub/payload/payload_record.h"

namespace exestub {

constexpr size_t kContainerMagicSize = 4;
constexpr size_t kContainerVersionOffset = 4;
constexpr size_t kContainerFlagsOffset = 6;
constexpr size_t kContainerDecodedSizeOffset = 8;

// What the header says; `frame` views the container's own bytes behind it.
struct PayloadContainer {
  uint64_t decodedSize = 0;
  const uint8_t* frame = nullptr;
  size_t frameSize = 0;
};

enum class PayloadContainerKind {
  kNotAContainer,  // fewer than 4 bytes, or the first 4 are not "bZST"
  kMalformed,      // the magic, but a short header, another version, flags set or no frame bytes
  kContainer,      // a header this reader knows and at least one byte of frame behind it
};

// Reads the container header at `bytes` (`length` bytes). Fills `container` only for kContainer.
// The frame itself is not looked at: its decoder checks it against decodedSize.
[[nodiscard]] PayloadContainerKind ReadPayloadContainer(const uint8_t* bytes, size_t length,
                                                        PayloadContainer* container);

// Writes the 16-byte header for a frame that decodes to `decodedSize` bytes into `out`.
void WritePayloadContainerHeader(uint8_t* out, uint64_t decodedSize);

enum class PackedRecordStep {
  kEnd,      // `*offset` is `length`: every record was read
  kRecord,   // `record` filled, `*offset` moved past its data
  kDamaged,  // the bytes at `*offset` are not one whole record (no magic, or cut short)
};

// Reads the record at `*offset` of the records back to back in `bytes` (`length` bytes), as the
// frame decodes to. On kRecord advances `*offset` to the next record; otherwise leaves it. Never
// reads a byte at or past `bytes + length`.
[[nodiscard]] PackedRecordStep ReadPackedRecord(const uint8_t* bytes, size_t length, size_t* offset,
                                                PayloadRecord* record);

}  // namespace exestub
