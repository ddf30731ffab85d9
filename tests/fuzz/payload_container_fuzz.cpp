// The container header reader and the walk over records back to back, over any bytes: what they
// report lies inside the input, a header rebuilt from what was read reads back the same, and the
// walk moves by exactly one record per step until it ends or stops at bytes that are no record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exestub/base/byte_order.h"
#include "exestub/base/edition_contract.h"
#include "exestub/payload/payload_container.h"
#include "fuzz_check.h"

namespace {

using namespace exestub;

void CheckHeader(const uint8_t* data, size_t size) {
  PayloadContainer container;
  const PayloadContainerKind kind = ReadPayloadContainer(data, size, &container);
  const bool magic = size >= 4 && std::memcmp(data, "bZST", 4) == 0;
  FUZZ_CHECK(magic == (kind != PayloadContainerKind::kNotAContainer));
  if (kind != PayloadContainerKind::kContainer) {
    FUZZ_CHECK(container.frame == nullptr && container.frameSize == 0);
    return;
  }
  FUZZ_CHECK(size > kContainerHeaderSize);
  FUZZ_CHECK(container.frame == data + kContainerHeaderSize);
  FUZZ_CHECK(container.frameSize == size - kContainerHeaderSize);
  uint8_t rebuilt[kContainerHeaderSize];
  WritePayloadContainerHeader(rebuilt, container.decodedSize);
  FUZZ_CHECK(std::memcmp(rebuilt, data, kContainerHeaderSize) == 0);
}

void CheckWalk(const uint8_t* data, size_t size) {
  size_t offset = 0;
  for (;;) {
    const size_t before = offset;
    PayloadRecord record;
    const PackedRecordStep step = ReadPackedRecord(data, size, &offset, &record);
    if (step != PackedRecordStep::kRecord) {
      FUZZ_CHECK(offset == before);
      FUZZ_CHECK((step == PackedRecordStep::kEnd) == (before == size));
      return;
    }
    FUZZ_CHECK(record.name == data + before + kPayloadHeaderSize);
    FUZZ_CHECK(record.data == record.name + record.nameLength);
    FUZZ_CHECK(offset == before + kPayloadHeaderSize + record.nameLength + record.dataSize);
    FUZZ_CHECK(offset <= size);
    // Touch the last byte of each view: ASan reports it if a bound was wrong.
    volatile uint8_t sink = 0;
    if (record.nameLength > 0) sink = sink + record.name[record.nameLength - 1];
    if (record.dataSize > 0) sink = sink + record.data[record.dataSize - 1];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckHeader(data, size);
  CheckWalk(data, size);
  return 0;
}
