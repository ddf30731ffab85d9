/*
 * Reads a zstd frame in two depths: its header alone, or the whole frame decoded into memory. The
 * full decode first runs libzstd's header and length checks, each with its own reason for the
 * error text, and then hands the bytes to DecodeZstdFrame, whose answer decides. The caller's
 * output is replaced only after that succeeds.
 */
#include "edition/frame_decoding.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>

#include "exestub/payload/zstd_frame.h"

namespace exestub::tool {

bool ReadFrameHeader(const uint8_t* frame, size_t size, FrameHeaderInfo* info) {
  ZSTD_frameHeader header;
  // ZSTD_getFrameHeader gives 0 only for a complete header. A positive result means it needs more
  // bytes, so a truncated header is refused here too, and the type test refuses skippable frames.
  if (ZSTD_getFrameHeader(&header, frame, size) != 0 || header.frameType != ZSTD_frame) {
    return false;
  }
  info->hasContentSize = header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN;
  // The unknown size is a huge sentinel value, so 0 is reported in its place.
  info->contentSize = info->hasContentSize ? header.frameContentSize : 0;
  info->hasChecksum = header.checksumFlag != 0;
  return true;
}

bool DecodeFrame(const uint8_t* frame, size_t size, uint64_t decodedSize, std::vector<uint8_t>* out,
                 std::string* error) {
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, frame, size) != 0 || header.frameType != ZSTD_frame) {
    *error = "no zstd frame";
    return false;
  }
  if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
    *error = "the frame states no content size";
    return false;
  }
  if (header.frameContentSize != decodedSize) {
    *error = "the frame's content size is " + std::to_string(header.frameContentSize) +
             ", the container says " + std::to_string(decodedSize);
    return false;
  }
  if (header.checksumFlag == 0) {
    *error = "the frame carries no checksum";
    return false;
  }
  if (header.dictID != 0) {
    *error = "the frame needs a dictionary";
    return false;
  }
  // Walks the block headers without decompressing, so the frame's true end is known before any
  // output is allocated.
  const size_t frameSize = ZSTD_findFrameCompressedSize(frame, size);
  if (ZSTD_isError(frameSize)) {
    *error = std::string("the frame is damaged: ") + ZSTD_getErrorName(frameSize);
    return false;
  }
  if (frameSize != size) {
    *error = std::to_string(size - frameSize) + " bytes follow the frame";
    return false;
  }
  // Must come before the cast to size_t below, which would cut the size short on a 32-bit build.
  if (decodedSize > SIZE_MAX) {
    *error = "the frame decodes to more than this system can hold";
    return false;
  }
  if (header.windowSize > kZstdMaxWindowSize) {
    *error = "the frame's window of " + std::to_string(header.windowSize) +
             " bytes is larger than the bootstrap's 128 MiB";
    return false;
  }
  // The verdict is the bootstrap decoder's; the checks above only name a reason it would refuse.
  std::vector<uint8_t> bytes(static_cast<size_t>(decodedSize));
  const auto workspace = std::make_unique<ZstdWorkspace>();
  if (!DecodeZstdFrame(frame, size, bytes.data(), bytes.size(), workspace.get())) {
    *error = "the frame does not decode: damaged, or its checksum does not match";
    return false;
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace exestub::tool
