// The payload record reader over any resource bytes: what it reports must lie inside the resource,
// and a record rebuilt from what it read reads back the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exestub/base/byte_order.h"
#include "exestub/payload/payload_record.h"
#include "fuzz_check.h"

namespace {

using exestub::PayloadRecord;
using exestub::PayloadRecordKind;
using exestub::ReadLe64;
using exestub::ReadPayloadRecord;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PayloadRecord record;
  const PayloadRecordKind kind = ReadPayloadRecord(data, size, &record);
  if (kind != PayloadRecordKind::kRecord) {
    // Nothing is filled in for a resource that is passed over or cut short.
    FUZZ_CHECK(record.name == nullptr && record.data == nullptr);
    return 0;
  }
  FUZZ_CHECK(size >= exestub::kPayloadHeaderSize);
  FUZZ_CHECK(record.name == data + exestub::kPayloadHeaderSize);
  FUZZ_CHECK(record.data == record.name + record.nameLength);
  FUZZ_CHECK(uint64_t{record.nameLength} + record.dataSize <= size - exestub::kPayloadHeaderSize);
  // Touch the last byte of each view: ASan reports it if the reader's bound was wrong.
  volatile uint8_t sink = 0;
  if (record.nameLength > 0) sink = sink + record.name[record.nameLength - 1];
  if (record.dataSize > 0) sink = sink + record.data[record.dataSize - 1];
  (void)exestub::CheckPayloadName(record.name, record.nameLength);

  // The builder's header with the fields read gives the same record back.
  std::vector<uint8_t> rebuilt(exestub::kPayloadHeaderSize);
  exestub::WritePayloadHeader(rebuilt.data(), ReadLe64(data + exestub::kPayloadFileTimeOffset),
                              record.dataSize, record.nameLength);
  rebuilt.insert(rebuilt.end(), record.name, record.data + record.dataSize);
  PayloadRecord again;
  FUZZ_CHECK(ReadPayloadRecord(rebuilt.data(), rebuilt.size(), &again) ==
             PayloadRecordKind::kRecord);
  FUZZ_CHECK(again.nameLength == record.nameLength && again.dataSize == record.dataSize);
  FUZZ_CHECK(ReadLe64(rebuilt.data() + exestub::kPayloadFileTimeOffset) ==
             ReadLe64(data + exestub::kPayloadFileTimeOffset));
  return 0;
}
