// The compressed bootstrap's container step: the zstd decoder, over memory allocated once.
#include "exestub/payload/payload_container_run_win.h"

#include <new>

#include "exestub/base/edition_contract.h"
#include "exestub/base/raw_resource_win.h"
#include "exestub/payload/payload_container.h"
#include "exestub/payload/payload_file_win.h"
#include "exestub/payload/zstd_frame.h"

namespace exestub {
namespace {

// The one allocation of the run: the decoded records, then the decoder's workspace behind them.
class VirtualMemory {
 public:
  // A failed allocation leaves the pointer null, so get() must be tested before the memory is
  // used.
  explicit VirtualMemory(size_t size)
      : base_(static_cast<uint8_t*>(
            VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))) {}
  ~VirtualMemory() {
    // MEM_RELEASE requires a size of 0 and gives back the whole reservation, records and workspace
    // together.
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  VirtualMemory(const VirtualMemory&) = delete;
  VirtualMemory& operator=(const VirtualMemory&) = delete;
  [[nodiscard]] uint8_t* get() const { return base_; }

 private:
  uint8_t* base_;
};

ContainerRun Fail(DWORD* error, DWORD value) {
  *error = value;
  return ContainerRun::kFailed;
}

// Every record whole and its name one the bootstrap writes, so that a damaged payload stops the
// run before its first file.
[[nodiscard]] bool RecordsFit(const uint8_t* records, size_t size) {
  size_t offset = 0;
  PayloadRecord record;
  for (;;) {
    // The same walk as the writing loop makes later, from offset 0 over the same bytes, but
    // without touching the disk.
    switch (ReadPackedRecord(records, size, &offset, &record)) {
      case PackedRecordStep::kEnd:
        return true;
      case PackedRecordStep::kDamaged:
        return false;
      case PackedRecordStep::kRecord:
        if (!IsPayloadName(record.name, record.nameLength)) return false;
        break;
    }
  }
}

}  // namespace

ContainerRun WritePayloadContainer(HMODULE image, CreatedFiles* files, DWORD* error) {
  DWORD resourceSize = 0;
  const uint8_t* resource =
      LockRawResource(image, RT_RCDATA, MAKEINTRESOURCEW(kContainerId), &resourceSize);
  if (resource == nullptr) return ContainerRun::kNoContainer;
  PayloadContainer container;
  switch (ReadPayloadContainer(resource, resourceSize, &container)) {
    case PayloadContainerKind::kNotAContainer:
      return ContainerRun::kNoContainer;
    case PayloadContainerKind::kMalformed:
      return Fail(error, ERROR_INVALID_DATA);
    case PayloadContainerKind::kContainer:
      break;
  }
  // Within the edition's limit, the sizes below cannot wrap in 32 bits.
  static_assert(kMaxPayloadBytes + 16 + sizeof(ZstdWorkspace) < 0xFFFFFFFFu, "sizes fit 32 bits");
  // Compared in 64 bits, before the cast below narrows the value: where size_t has 32 bits, a
  // stated size of 0x100000001 would otherwise turn into 1 and pass.
  if (container.decodedSize == 0 || container.decodedSize > kMaxPayloadBytes) {
    return Fail(error, ERROR_INVALID_DATA);
  }
  const size_t decodedSize = static_cast<size_t>(container.decodedSize);
  // Rounds up to the next multiple of 16 so that the workspace starts aligned behind the records:
  // 100 gives 112, and 112 stays 112.
  const size_t workspaceOffset = (decodedSize + 15) & ~size_t{15};
  VirtualMemory memory(workspaceOffset + sizeof(ZstdWorkspace));
  if (memory.get() == nullptr) {
    // A last error of 0 is replaced, so that a failure never reports the value that means success.
    const DWORD allocationError = GetLastError();
    return Fail(error, allocationError != 0 ? allocationError : ERROR_NOT_ENOUGH_MEMORY);
  }
  uint8_t* const records = memory.get();
  // Built in place inside the block, so it has no delete of its own: its bytes go back when
  // `memory` leaves scope.
  auto* workspace = new (records + workspaceOffset) ZstdWorkspace;
  // The order matters: the records are checked only once the decoder has succeeded, because before
  // that the buffer does not hold the complete payload.
  if (!DecodeZstdFrame(container.frame, container.frameSize, records, decodedSize, workspace) ||
      !RecordsFit(records, decodedSize)) {
    return Fail(error, ERROR_INVALID_DATA);
  }
  size_t offset = 0;
  PayloadRecord record;
  // The loop would also end at a damaged record, but RecordsFit has already walked these bytes to
  // their end, so leaving it here means that every record was written.
  while (ReadPackedRecord(records, decodedSize, &offset, &record) == PackedRecordStep::kRecord) {
    const DWORD written = WritePayloadFile(record, files);
    if (written != 0) return Fail(error, written);
  }
  return ContainerRun::kWritten;
}

}  // namespace exestub
