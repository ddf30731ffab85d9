#include "exestub/payload/zstd_frame.h"

#include "exestub/base/byte_order.h"
#include "exestub/payload/xxhash64.h"

namespace exestub {
namespace {

constexpr uint32_t kFrameMagic = 0xFD2FB528u;
constexpr size_t kBlockHeaderSize = 3;
constexpr size_t kChecksumSize = 4;

inline uint32_t ReadLe24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16);
}

// Fixed-size copies the compiler turns into plain moves: the bootstrap's memcpy is a byte loop.
inline void Copy8(uint8_t* dst, const uint8_t* src) { __builtin_memcpy(dst, src, 8); }
inline void Copy16(uint8_t* dst, const uint8_t* src) { __builtin_memcpy(dst, src, 16); }

// Copies `count` bytes in 16-byte steps, writing up to 15 bytes past the end: the caller has that
// room in both buffers, and src lies at least 16 bytes before dst or not overlapping it at all.
inline void WildCopy16(uint8_t* dst, const uint8_t* src, size_t count) {
  uint8_t* const end = dst + count;
  do {
    Copy16(dst, src);
    dst += 16;
    src += 16;
  } while (dst < end);
}

// An exact copy of separate buffers, in words where it can.
void CopyBytes(uint8_t* dst, const uint8_t* src, size_t count) {
  while (count >= 16) {
    Copy16(dst, src);
    dst += 16;
    src += 16;
    count -= 16;
  }
  while (count-- != 0) *dst++ = *src++;
}

void FillBytes(uint8_t* dst, uint8_t value, size_t count) {
  while (count-- != 0) *dst++ = value;
}

// A match: `length` bytes from `offset` back in the output, overlapping when the offset is shorter
// than the length. `room` is the output left from dst; with kZstdCopySlack more than the length,
// word copies may run over.
void CopyMatch(uint8_t* dst, size_t offset, size_t length, size_t room) {
  const uint8_t* src = dst - offset;
  if (room - length < kZstdCopySlack) {
    while (length-- != 0) *dst++ = *src++;
    return;
  }
  if (offset >= 16) {
    WildCopy16(dst, src, length);
    return;
  }
  if (offset < 8) {
    // Repeat the pattern byte by byte for 8 bytes; from there on a source a whole number of
    // periods back, at least 8 bytes away, serves word copies.
    for (int i = 0; i < 8; ++i) dst[i] = src[i];
    static constexpr uint8_t kSpread[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    src = dst + 8 - kSpread[offset];
    dst += 8;
    if (length <= 8) return;
    length -= 8;
  }
  uint8_t* const end = dst + length;
  do {
    Copy8(dst, src);
    dst += 8;
    src += 8;
  } while (dst < end);
}

struct Output {
  uint8_t* const begin;
  uint8_t* const end;
  uint8_t* op;
};

struct FrameState {
  size_t blockMaxSize;
  uint32_t repeats[3];
};

// The literals section (RFC 8878 3.1.1.3.1): decodes the block's literals into the workspace.
// Returns the section's bytes and sets *count, or 0 when it is malformed.
size_t DecodeLiterals(const uint8_t* src, size_t size, const FrameState& frame,
                      ZstdWorkspace* workspace, size_t* count) {
  const unsigned type = src[0] & 3;
  const unsigned format = (src[0] >> 2) & 3;
  if (type < 2) {
    // Raw and RLE: a 5-, 12- or 20-bit regenerated size.
    size_t headerSize = 1;
    size_t regenerated = src[0] >> 3;
    if (format == 1) {
      if (size < 2) return 0;
      headerSize = 2;
      regenerated = ReadLe16(src) >> 4;
    } else if (format == 3) {
      if (size < 3) return 0;
      headerSize = 3;
      regenerated = ReadLe24(src) >> 4;
    }
    if (regenerated > frame.blockMaxSize) return 0;
    if (type == 0) {
      if (regenerated > size - headerSize) return 0;
      CopyBytes(workspace->literals, src + headerSize, regenerated);
      *count = regenerated;
      return headerSize + regenerated;
    }
    if (size - headerSize < 1) return 0;
    FillBytes(workspace->literals, src[headerSize], regenerated);
    *count = regenerated;
    return headerSize + 1;
  }

  // Compressed (a tree first) and treeless (the previous block's tree): sizes of 10, 14 or 18
  // bits each in 3, 4 or 5 header bytes; format 0 is one stream, the others four.
  static constexpr uint8_t kHeaderSize[4] = {3, 3, 4, 5};
  static constexpr uint8_t kSizeBits[4] = {10, 10, 14, 18};
  const size_t headerSize = kHeaderSize[format];
  if (size < headerSize) return 0;
  uint64_t header = 0;
  for (size_t i = 0; i < headerSize; ++i) header |= static_cast<uint64_t>(src[i]) << (8 * i);
  const uint32_t mask = (1u << kSizeBits[format]) - 1;
  const size_t regenerated = static_cast<size_t>(header >> 4) & mask;
  const size_t compressed = static_cast<size_t>(header >> (4 + kSizeBits[format])) & mask;
  if (regenerated > frame.blockMaxSize || compressed > size - headerSize) return 0;

  const uint8_t* streams = src + headerSize;
  size_t streamsSize = compressed;
  if (type == 2) {
    const size_t treeSize = ReadHuffmanTable(streams, streamsSize, &workspace->huffman);
    if (treeSize == 0) {
      workspace->huffman.maxBits = 0;
      return 0;
    }
    streams += treeSize;
    streamsSize -= treeSize;
  } else if (workspace->huffman.maxBits == 0) {
    return 0;
  }

  uint8_t* const literals = workspace->literals;
  if (format == 0) {
    if (!DecodeHuffmanStream(workspace->huffman, streams, streamsSize, literals, regenerated)) {
      return 0;
    }
  } else {
    // A jump table of three 16-bit stream sizes; the fourth stream takes the rest. The first
    // three regenerate (regenerated + 3) / 4 bytes each, the fourth what is left.
    if (streamsSize < 6) return 0;
    size_t sizes[4] = {ReadLe16(streams), ReadLe16(streams + 2), ReadLe16(streams + 4), 0};
    const size_t stated = 6 + sizes[0] + sizes[1] + sizes[2];
    if (stated > streamsSize) return 0;
    sizes[3] = streamsSize - stated;
    const size_t segment = (regenerated + 3) / 4;
    if (3 * segment > regenerated) return 0;
    const uint8_t* stream = streams + 6;
    for (size_t i = 0; i < 4; ++i) {
      const size_t length = i < 3 ? segment : regenerated - 3 * segment;
      if (!DecodeHuffmanStream(workspace->huffman, stream, sizes[i], literals + i * segment,
                               length)) {
        return 0;
      }
      stream += sizes[i];
    }
  }
  *count = regenerated;
  return headerSize + compressed;
}

// One table of the sequences section header by its mode (RFC 8878 3.1.1.3.2.1): returns the
// bytes read, or -1.
int ReadSequenceTable(unsigned mode, const SequenceCodes& codes, const uint8_t* src, size_t size,
                      SequenceTable* table) {
  switch (mode) {
    case 0:
      BuildPredefinedTable(codes, table);
      return 0;
    case 1:
      return BuildRleTable(codes, src, size, table);
    case 2:
      return ReadFseTable(codes, src, size, table);
    default:
      return table->valid ? 0 : -1;
  }
}

struct Sequence {
  size_t literalLength;
  size_t matchLength;
  size_t offset;
};

// The offset value to an offset, through and into the three repeat offsets (RFC 8878 3.1.2.5).
// 0 for the invalid repeat offset 0.
inline size_t ResolveOffset(uint32_t* repeats, uint32_t value, size_t literalLength) {
  if (value > 3) {
    repeats[2] = repeats[1];
    repeats[1] = repeats[0];
    repeats[0] = value - 3;
    return repeats[0];
  }
  // With no literals before the match, the codes shift by one: 1 is the second repeat offset,
  // 3 the first less one.
  const unsigned index = value - 1 + (literalLength == 0 ? 1 : 0);
  if (index == 0) return repeats[0];
  const uint32_t offset = index == 3 ? repeats[0] - 1 : repeats[index];
  if (index != 1) repeats[2] = repeats[1];
  repeats[1] = repeats[0];
  repeats[0] = offset;
  return offset;
}

// Reads the extra bits of an offset value: up to 31, more than a 32-bit container holds at once.
inline uint32_t ReadOffsetBits(BackwardBitReader* bits, unsigned count) {
  if (kContainerBits == 32 && count > 24) {
    const unsigned high = count - 24;
    uint32_t value = static_cast<uint32_t>(bits->Read(high)) << 24;
    bits->Reload();
    return value | static_cast<uint32_t>(bits->Read(24));
  }
  return static_cast<uint32_t>(bits->Read(count));
}

// The sequences of a block (RFC 8878 3.1.1.3.2, 3.1.1.4) over the literals decoded before:
// executes them into the output and appends the literals left over.
bool DecodeSequences(const uint8_t* src, size_t size, size_t literalCount, FrameState* frame,
                     ZstdWorkspace* workspace, Output* output) {
  const uint8_t* p = src;
  const uint8_t* const end = src + size;
  if (p == end) return false;
  size_t count = *p++;
  if (count >= 128) {
    if (count < 255) {
      if (p == end) return false;
      count = ((count - 128) << 8) + *p++;
    } else {
      if (end - p < 2) return false;
      count = ReadLe16(p) + 0x7F00u;
      p += 2;
    }
  }
  const uint8_t* literal = workspace->literals;
  const uint8_t* const literalEnd = literal + literalCount;
  uint8_t* op = output->op;
  if (count != 0) {
    if (p == end) return false;
    const unsigned modes = *p++;
    if ((modes & 3) != 0) return false;
    SequenceTable* const tables[3] = {&workspace->literalLengths, &workspace->offsets,
                                      &workspace->matchLengths};
    const SequenceCodes* const codes[3] = {&kLiteralLengthCodes, &kOffsetCodes, &kMatchLengthCodes};
    for (int i = 0; i < 3; ++i) {
      const int used = ReadSequenceTable((modes >> (6 - 2 * i)) & 3, *codes[i], p,
                                         static_cast<size_t>(end - p), tables[i]);
      if (used < 0) return false;
      p += used;
    }

    BackwardBitReader bits;
    if (!bits.Init(p, static_cast<size_t>(end - p))) return false;
    const SequenceEntry* const llCells = workspace->literalLengths.cells;
    const SequenceEntry* const ofCells = workspace->offsets.cells;
    const SequenceEntry* const mlCells = workspace->matchLengths.cells;
    size_t llState = bits.Read(workspace->literalLengths.accuracyLog);
    size_t ofState = bits.Read(workspace->offsets.accuracyLog);
    bits.Reload();
    size_t mlState = bits.Read(workspace->matchLengths.accuracyLog);
    uint32_t* const repeats = frame->repeats;

    for (;;) {
      bits.Reload();
      const SequenceEntry ll = llCells[llState];
      const SequenceEntry of = ofCells[ofState];
      const SequenceEntry ml = mlCells[mlState];
      // Extra bits in the order offset, match length, literal length; each refill leaves at
      // least 25 bits in a 32-bit container, 57 in a 64-bit one.
      const uint32_t offsetValue = of.baseValue + ReadOffsetBits(&bits, of.extraBits);
      if (kContainerBits == 32) bits.Reload();
      Sequence sequence;
      sequence.matchLength = ml.baseValue + bits.Read(ml.extraBits);
      bits.Reload();
      sequence.literalLength = ll.baseValue + bits.Read(ll.extraBits);
      if (kContainerBits == 32) bits.Reload();
      sequence.offset = ResolveOffset(repeats, offsetValue, sequence.literalLength);

      // The literals, then the match, within the output and after the first output byte.
      const size_t room = static_cast<size_t>(output->end - op);
      if (sequence.literalLength > static_cast<size_t>(literalEnd - literal) ||
          sequence.literalLength > room || sequence.matchLength > room - sequence.literalLength) {
        return false;
      }
      const size_t history = static_cast<size_t>(op - output->begin) + sequence.literalLength;
      if (sequence.offset == 0 || sequence.offset > history) return false;
      if (room - sequence.literalLength - sequence.matchLength >= kZstdCopySlack) {
        WildCopy16(op, literal, sequence.literalLength);
      } else {
        CopyBytes(op, literal, sequence.literalLength);
      }
      op += sequence.literalLength;
      literal += sequence.literalLength;
      CopyMatch(op, sequence.offset, sequence.matchLength, room - sequence.literalLength);
      op += sequence.matchLength;

      if (--count == 0) break;
      // States update in the order literal length, match length, offset: at most 26 bits.
      llState = ll.nextState + bits.Read(ll.nbBits);
      mlState = ml.nextState + bits.Read(ml.nbBits);
      if (kContainerBits == 32) bits.Reload();
      ofState = of.nextState + bits.Read(of.nbBits);
    }
    bits.Reload();
    if (!bits.Finished()) return false;
  } else if (p != end) {
    return false;
  }
  const size_t rest = static_cast<size_t>(literalEnd - literal);
  if (rest > static_cast<size_t>(output->end - op)) return false;
  CopyBytes(op, literal, rest);
  op += rest;
  if (static_cast<size_t>(op - output->op) > frame->blockMaxSize) return false;
  output->op = op;
  return true;
}

bool DecodeCompressedBlock(const uint8_t* src, size_t size, FrameState* frame,
                           ZstdWorkspace* workspace, Output* output) {
  if (size == 0) return false;
  size_t literalCount = 0;
  const size_t used = DecodeLiterals(src, size, *frame, workspace, &literalCount);
  if (used == 0) return false;
  return DecodeSequences(src + used, size - used, literalCount, frame, workspace, output);
}

}  // namespace

bool ReadZstdFrameInfo(const uint8_t* frame, size_t size, ZstdFrameInfo* info) {
  if (size < 5 || ReadLe32(frame) != kFrameMagic) return false;
  const unsigned descriptor = frame[4];
  const unsigned sizeFlag = descriptor >> 6;
  const bool singleSegment = (descriptor & 0x20) != 0;
  const bool reserved = (descriptor & 0x08) != 0;
  const bool checksum = (descriptor & 0x04) != 0;
  const unsigned dictionaryFlag = descriptor & 3;
  // No content size: the size flag 0 without a single segment.
  if (reserved || !checksum || dictionaryFlag != 0 || (sizeFlag == 0 && !singleSegment)) {
    return false;
  }
  size_t position = 5;
  uint64_t windowSize = 0;
  if (!singleSegment) {
    if (size - position < 1) return false;
    const unsigned exponent = frame[position] >> 3;
    const unsigned mantissa = frame[position] & 7;
    ++position;
    const uint64_t base = uint64_t{1} << (10 + exponent);
    windowSize = base + (base / 8) * mantissa;
    if (windowSize > kZstdMaxWindowSize) return false;
  }
  static constexpr uint8_t kSizeFieldBytes[4] = {1, 2, 4, 8};
  const size_t sizeBytes = kSizeFieldBytes[sizeFlag];
  if (size - position < sizeBytes) return false;
  uint64_t contentSize = 0;
  for (size_t i = 0; i < sizeBytes; ++i) {
    contentSize |= static_cast<uint64_t>(frame[position + i]) << (8 * i);
  }
  if (sizeFlag == 1) contentSize += 256;
  position += sizeBytes;
  info->contentSize = contentSize;
  info->windowSize = singleSegment ? contentSize : windowSize;
  info->headerSize = static_cast<uint32_t>(position);
  return true;
}

bool DecodeZstdFrame(const uint8_t* frame, size_t size, uint8_t* out, size_t outSize,
                     ZstdWorkspace* workspace) {
  ZstdFrameInfo info;
  if (!ReadZstdFrameInfo(frame, size, &info) || info.contentSize != outSize) return false;
  FrameState state;
  state.blockMaxSize = info.windowSize < kZstdMaxBlockSize ? static_cast<size_t>(info.windowSize)
                                                           : kZstdMaxBlockSize;
  state.repeats[0] = 1;
  state.repeats[1] = 4;
  state.repeats[2] = 8;
  workspace->huffman.maxBits = 0;
  workspace->literalLengths.valid = false;
  workspace->offsets.valid = false;
  workspace->matchLengths.valid = false;
  Output output = {out, out + outSize, out};

  size_t position = info.headerSize;
  for (bool last = false; !last;) {
    if (size - position < kBlockHeaderSize) return false;
    const uint32_t header = ReadLe24(frame + position);
    position += kBlockHeaderSize;
    last = (header & 1) != 0;
    const unsigned type = (header >> 1) & 3;
    const size_t blockSize = header >> 3;
    if (blockSize > state.blockMaxSize) return false;
    const uint8_t* const block = frame + position;
    const size_t available = size - position;
    const size_t room = static_cast<size_t>(output.end - output.op);
    switch (type) {
      case 0:  // raw: the bytes themselves
        if (blockSize > available || blockSize > room) return false;
        CopyBytes(output.op, block, blockSize);
        output.op += blockSize;
        position += blockSize;
        break;
      case 1:  // RLE: one byte, blockSize times
        if (available < 1 || blockSize > room) return false;
        FillBytes(output.op, block[0], blockSize);
        output.op += blockSize;
        position += 1;
        break;
      case 2:
        if (blockSize > available ||
            !DecodeCompressedBlock(block, blockSize, &state, workspace, &output)) {
          return false;
        }
        position += blockSize;
        break;
      default:
        return false;
    }
  }
  if (size - position != kChecksumSize || output.op != output.end) return false;
  const uint32_t checksum = static_cast<uint32_t>(Xxh64(out, outSize, 0));
  return checksum == ReadLe32(frame + position);
}

}  // namespace exestub
