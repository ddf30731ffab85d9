// One zstd frame (RFC 8878) decoded into a buffer the caller gives, with a workspace the caller
// gives: no allocation, no C run-time, over a pointer and a length like every reader here.
//
// Accepted: exactly one zstd frame (magic 0xFD2FB528) that states its content size, carries the
// content checksum (the low 32 bits of XXH64, seed 0) and names no dictionary, with a window of at
// most kZstdMaxWindowSize (a single-segment frame's window is its content size); raw, RLE and
// compressed blocks; raw, RLE, Huffman (1 and 4 streams) and treeless literals; predefined, RLE,
// FSE-compressed and repeat sequence tables. Refused: anything else, skippable frames, a second
// frame or any trailing byte, and every malformed input.
#pragma once
#include <cstddef>
#include <cstdint>

#include "exestub/payload/zstd_entropy.h"

namespace exestub {

// The largest window a frame may ask for: what `zstd --long=27` uses.
constexpr uint64_t kZstdMaxWindowSize = uint64_t{1} << 27;
// The most bytes one block regenerates (and the most literals it holds).
constexpr size_t kZstdMaxBlockSize = 128 * 1024;

struct ZstdFrameInfo {
  uint64_t contentSize = 0;  // the decoded size the frame states
  uint64_t windowSize = 0;   // as the frame header states it (the content size if single segment)
  uint32_t headerSize = 0;   // bytes of magic and frame header, where the first block starts
};

// Reads the frame header at `frame` (`size` bytes). True, with `info` filled, when it is a zstd
// frame header of the kind DecodeZstdFrame accepts (content size stated, checksum flag set, no
// dictionary, reserved bit clear, window within kZstdMaxWindowSize); false otherwise, `info`
// untouched. Looks at the header only: the blocks may still be damaged.
[[nodiscard]] bool ReadZstdFrameInfo(const uint8_t* frame, size_t size, ZstdFrameInfo* info);

// What the decoder keeps between blocks of one frame: the entropy tables (reused by treeless
// literals and repeat sequence tables) and the literals of the block being decoded. About 150 KiB;
// its contents before a call do not matter. One workspace serves one decode at a time.
struct ZstdWorkspace {
  HuffmanTable huffman;
  SequenceTable literalLengths;
  SequenceTable offsets;
  SequenceTable matchLengths;
  // The block's literals, and room past them for copies that run over by up to a word group.
  uint8_t literals[kZstdMaxBlockSize + kZstdCopySlack];
};

// Decodes the one frame in the `size` bytes at `frame` into exactly `outSize` bytes at `out`, which
// must equal the frame's content size, and checks the content checksum. True when every byte of
// the input was the frame and the output is complete and matches its checksum. False for anything
// else; `out` then holds unspecified bytes. Never reads outside the input or the workspace nor
// writes outside `out` and the workspace, whatever the input.
[[nodiscard]] bool DecodeZstdFrame(const uint8_t* frame, size_t size, uint8_t* out, size_t outSize,
                                   ZstdWorkspace* workspace);

}  // namespace exestub
