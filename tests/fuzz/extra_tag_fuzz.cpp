// The extra tag's readers over any file bytes: FindCertificateTable, GetTagText's size query and
// copy, and LoadTagText's whole read with its validation, through an allocator that counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exestub/selfinspect/extra_tag.h"
#include "fuzz_check.h"

namespace {

struct AllocationLog {
  int allocations = 0;
  int releases = 0;
  uint32_t lastSize = 0;
};
AllocationLog allocationLog;

void* CountedAllocate(uint32_t size) {
  ++allocationLog.allocations;
  allocationLog.lastSize = size;
  return std::malloc(size);
}

void CountedRelease(void* block) {
  ++allocationLog.releases;
  std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size);
  if (length != size) return 0;

  uint32_t table = 0;
  const bool hasTable = exestub::FindCertificateTable(data, length, &table);
  if (hasTable) FUZZ_CHECK(table != 0);

  int32_t needed = -7;
  const bool found = exestub::GetTagText(data, length, nullptr, &needed);
  if (!found) {
    FUZZ_CHECK(needed == -7);
  } else {
    FUZZ_CHECK(hasTable);
    FUZZ_CHECK(needed >= 1 && needed <= 65536);
    // The block and its text lie inside the file.
    const uint32_t block = table + exestub::TagBlockOffset(data + table + 8);
    FUZZ_CHECK(uint64_t{block} + exestub::kTagHeaderSize + (needed - 1) <= length);
    FUZZ_CHECK(std::memcmp(data + block, exestub::kTagMagic, 4) == 0);

    // A buffer one byte short is refused and left as it was.
    std::vector<char> shortBuffer(needed - 1 + 1, '\x5A');
    int32_t shortSize = needed - 1;
    FUZZ_CHECK(!exestub::GetTagText(data, length, shortBuffer.data(), &shortSize));
    FUZZ_CHECK(shortSize == needed - 1);
    for (char c : shortBuffer) FUZZ_CHECK(c == '\x5A');

    // An exact-size heap block: a copy past it is caught.
    char* text = static_cast<char*>(std::malloc(needed));
    int32_t exactSize = needed;
    FUZZ_CHECK(exestub::GetTagText(data, length, text, &exactSize));
    FUZZ_CHECK(exactSize == needed);
    FUZZ_CHECK(text[needed - 1] == '\0');
    FUZZ_CHECK(std::memcmp(text, data + block + exestub::kTagHeaderSize, needed - 1) == 0);
    std::free(text);
  }

  allocationLog = AllocationLog{};
  char* tag = exestub::LoadTagText(data, length, CountedAllocate, CountedRelease);
  FUZZ_CHECK(allocationLog.allocations <= 1);
  if (allocationLog.allocations == 1) FUZZ_CHECK(allocationLog.lastSize == uint32_t(needed));
  if (tag == nullptr) {
    FUZZ_CHECK(allocationLog.releases == allocationLog.allocations);
    return 0;
  }
  FUZZ_CHECK(found && allocationLog.allocations == 1 && allocationLog.releases == 0);
  FUZZ_CHECK(needed <= int32_t(exestub::kMaxTagTextLength + 1));
  FUZZ_CHECK(std::strlen(tag) < size_t(needed));
  FUZZ_CHECK(std::strchr(tag, ' ') == nullptr && std::strchr(tag, '"') == nullptr);
  FUZZ_CHECK(exestub::IsAcceptableTagText(tag));
  CountedRelease(tag);
  return 0;
}
