/*
 * Finds the compressed payload container among an image's resources, decodes its frame and lists
 * the records inside. The results go straight into the report, so whatever was learned before a
 * failure stays there, next to a text that names the fault. The first resource that looks like a
 * container, even a malformed one, ends the search.
 */
#include "edition/container_report.h"

#include "edition/frame_decoding.h"
#include "exestub/base/byte_order.h"

namespace exestub::tool {
namespace {

void ReadRecords(ContainerReport* container) {
  const std::vector<uint8_t>& bytes = container->decoded;
  size_t offset = 0;
  PayloadRecord record;
  for (;;) {
    // ReadPackedRecord moves offset on, so the start is kept for the header fields below and for
    // the fault text.
    const size_t at = offset;
    const PackedRecordStep step = ReadPackedRecord(bytes.data(), bytes.size(), &offset, &record);
    if (step == PackedRecordStep::kEnd) return;
    if (step == PackedRecordStep::kDamaged) {
      // The records already listed are kept.
      container->recordsFault = "the bytes at offset " + std::to_string(at) + " of " +
                                std::to_string(bytes.size()) + " are not one whole record";
      return;
    }
    const uint8_t* header = bytes.data() + at;
    RecordInfo info;
    info.version = ReadLe32(header + kPayloadVersionOffset);
    info.flags = ReadLe16(header + kPayloadFlagsOffset);
    info.fileTime = ReadLe64(header + kPayloadFileTimeOffset);
    info.dataSize = record.dataSize;
    // Copied by length, without counting on a terminator.
    info.name.assign(reinterpret_cast<const char*>(record.name), record.nameLength);
    // Relative to the decoded bytes, not to the image.
    info.dataOffset = static_cast<size_t>(record.data - bytes.data());
    container->records.push_back(std::move(info));
  }
}

}  // namespace

void ReadContainerReport(const uint8_t* view, ImageReport* report) {
  for (ResourceInfo& info : report->resources) {
    const ResourceEntry& e = info.entry;
    // Tested before the pointer is formed, as data outside the file has no bytes in the view.
    if (!IsId(e.type, kRtRcdata) || !e.dataInFile) continue;
    const uint8_t* bytes = view + e.dataOffset;
    PayloadContainer header;
    const PayloadContainerKind kind = ReadPayloadContainer(bytes, e.size, &header);
    if (kind == PayloadContainerKind::kNotAContainer) continue;
    info.isContainer = true;
    ContainerReport& container = report->container.emplace();
    container.entry = e;
    container.kind = kind;
    if (kind == PayloadContainerKind::kMalformed) {
      container.decodeFault = "the container header is cut short, of another version or has flags";
      return;
    }
    container.decodedSize = header.decodedSize;
    container.frameSize = header.frameSize;
    FrameHeaderInfo frame;
    if (ReadFrameHeader(header.frame, header.frameSize, &frame) && frame.hasChecksum &&
        header.frameSize >= 4) {
      container.hasChecksum = true;
      // The checksum is the frame's last 4 bytes: in a frame of 20 bytes, those at 16 to 19. It is
      // read before decoding, so a frame that fails to decode still shows it.
      container.checksum = ReadLe32(header.frame + header.frameSize - 4);
    }
    if (DecodeFrame(header.frame, header.frameSize, header.decodedSize, &container.decoded,
                    &container.decodeFault)) {
      ReadRecords(&container);
    }
    return;
  }
}

}  // namespace exestub::tool
