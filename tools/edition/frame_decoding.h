// Decoding a compressed edition's frame, for the tools that read an edition (verify, inspect,
// extract, and build's check of what it made).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exestub::tool {

// What a frame's header says of it, read without decoding.
struct FrameHeaderInfo {
  bool hasContentSize = false;
  uint64_t contentSize = 0;
  bool hasChecksum = false;
};

// Reads the header of the zstd frame in `size` bytes at `frame`; false when it is none.
[[nodiscard]] bool ReadFrameHeader(const uint8_t* frame, size_t size, FrameHeaderInfo* info);

// Decodes the one frame in `size` bytes at `frame` into exactly `decodedSize` bytes in `*out` with
// the bootstrap's own decoder (DecodeZstdFrame): its content size must be `decodedSize`, its
// checksum must be there and match, and nothing may follow it. False with a one-line reason in
// `*error` otherwise; libzstd's reading of the frame header only names the reason.
[[nodiscard]] bool DecodeFrame(const uint8_t* frame, size_t size, uint64_t decodedSize,
                               std::vector<uint8_t>* out, std::string* error);

}  // namespace exestub::tool
