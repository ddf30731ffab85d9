#include "exestub/payload/zstd_entropy.h"

#include "exestub/base/byte_order.h"

namespace exestub {
namespace {

// RFC 8878 3.1.1.3.2.1.1: the extra bits of literal length codes 0-35 and match length codes 0-52.
// Their base values follow from them: the first code's is 0 (literal lengths) or 3 (match lengths),
// and each next one is the previous plus the 2^bits values the previous code spans.
constexpr uint8_t kLiteralLengthBits[kLiteralLengthMaxCode + 1] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  1,  1,
    1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint8_t kMatchLengthBits[kMatchLengthMaxCode + 1] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0, 0,
    0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The predefined distributions (RFC 8878 3.1.1.3.2.2), -1 for "less than 1".
constexpr int16_t kLiteralLengthDefault[kLiteralLengthMaxCode + 1] = {
    4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,  1,  2,  2,
    2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
constexpr int16_t kMatchLengthDefault[kMatchLengthMaxCode + 1] = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
constexpr int16_t kOffsetDefault[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1,  1,  1,  1,  1, 1,
                                        1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

// Huffman weights travel as an FSE stream of accuracy at most 6 over the symbols 0 to 11.
constexpr unsigned kWeightMaxLog = 6;
constexpr uint8_t kNoExtraBits[kHuffmanMaxBits + 1] = {};
constexpr SequenceCodes kWeightCodes = {
    kNoExtraBits, 0, kHuffmanMaxBits, kWeightMaxLog, nullptr, 0, 0};

constexpr unsigned kMaxSymbols = kMatchLengthMaxCode + 1;

// Reads bits forward from the least significant bit of each byte, as an FSE table description is
// written (RFC 8878 4.1.1). Bytes past the end read as zeros; the caller checks Used() <= size.
class ForwardBitReader {
 public:
  ForwardBitReader(const uint8_t* src, size_t size) : src_(src), size_(size) {}
  // The next n (<= 16) bits without reading them.
  [[nodiscard]] uint32_t Peek(unsigned n) const {
    const size_t byte = position_ >> 3;
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) {
      if (byte < size_ && i < size_ - byte)
        word |= static_cast<uint32_t>(src_[byte + i]) << (8 * i);
    }
    return (word >> (position_ & 7)) & ((1u << n) - 1);
  }
  void Skip(unsigned n) { position_ += n; }
  [[nodiscard]] uint32_t Read(unsigned n) {
    const uint32_t value = Peek(n);
    Skip(n);
    return value;
  }
  [[nodiscard]] size_t Used() const { return (position_ + 7) >> 3; }

 private:
  const uint8_t* src_;
  size_t size_;
  size_t position_ = 0;
};

// Spreads the symbols of a normalised distribution over the table and fills each cell's state
// transition (RFC 8878 4.1.1). `counts` sum to 1 << log exactly, -1 counting as 1.
void BuildTable(const int16_t* counts, unsigned symbolCount, unsigned log,
                const SequenceCodes& codes, SequenceEntry* cells) {
  const uint32_t size = 1u << log;
  uint32_t high = size - 1;
  uint16_t next[kMaxSymbols];
  uint32_t base[kMaxSymbols];
  if (codes.bits != nullptr) {
    uint32_t value = codes.firstBase;
    for (unsigned s = 0; s < symbolCount; ++s) {
      base[s] = value;
      value += 1u << codes.bits[s];
    }
  }
  for (unsigned s = 0; s < symbolCount; ++s) {
    if (counts[s] == -1) {
      cells[high--].baseValue = s;
      next[s] = 1;
    } else {
      next[s] = static_cast<uint16_t>(counts[s]);
    }
  }
  const uint32_t step = (size >> 1) + (size >> 3) + 3;
  const uint32_t mask = size - 1;
  uint32_t position = 0;
  for (unsigned s = 0; s < symbolCount; ++s) {
    for (int i = 0; i < counts[s]; ++i) {
      cells[position].baseValue = s;
      do {
        position = (position + step) & mask;
      } while (position > high);
    }
  }
  for (uint32_t u = 0; u < size; ++u) {
    const uint32_t symbol = cells[u].baseValue;
    const uint32_t state = next[symbol]++;
    const unsigned nbBits = log - HighBit(state);
    cells[u].nbBits = static_cast<uint8_t>(nbBits);
    cells[u].nextState = static_cast<uint16_t>((state << nbBits) - size);
    if (codes.bits != nullptr) {
      cells[u].baseValue = base[symbol];
      cells[u].extraBits = codes.bits[symbol];
    } else {
      cells[u].baseValue = uint32_t{1} << symbol;
      cells[u].extraBits = static_cast<uint8_t>(symbol);
    }
  }
}

// Reads an FSE table description into counts; returns its bytes, or -1.
int ReadDistribution(const uint8_t* src, size_t size, unsigned maxSymbol, unsigned maxLog,
                     int16_t* counts, unsigned* symbolCount, unsigned* log) {
  ForwardBitReader bits(src, size);
  const unsigned accuracyLog = bits.Read(4) + 5;
  if (accuracyLog > maxLog) return -1;
  int remaining = (1 << accuracyLog) + 1;
  int threshold = 1 << accuracyLog;
  unsigned nbBits = accuracyLog + 1;
  unsigned symbol = 0;
  while (remaining > 1) {
    if (symbol > maxSymbol) return -1;
    // Values below `low` take nbBits - 1 bits, the others nbBits (RFC 8878 4.1.1).
    const int low = 2 * threshold - 1 - remaining;
    const uint32_t wide = bits.Peek(nbBits);
    int value = static_cast<int>(wide & static_cast<uint32_t>(threshold - 1));
    if (value < low) {
      bits.Skip(nbBits - 1);
    } else {
      value = static_cast<int>(wide);
      if (value >= threshold) value -= low;
      bits.Skip(nbBits);
    }
    const int count = value - 1;
    remaining -= count < 0 ? 1 : count;
    if (remaining < 1) return -1;
    counts[symbol++] = static_cast<int16_t>(count);
    if (count == 0) {
      // A zero is followed by 2-bit repeat flags, each the number of further zeros, 3 meaning
      // another flag follows.
      for (;;) {
        const unsigned repeat = bits.Read(2);
        if (symbol + repeat > maxSymbol + 1) return -1;
        for (unsigned i = 0; i < repeat; ++i) counts[symbol++] = 0;
        if (repeat != 3) break;
      }
    }
    while (remaining < threshold) {
      --nbBits;
      threshold >>= 1;
    }
  }
  if (remaining != 1 || bits.Used() > size) return -1;
  *symbolCount = symbol;
  *log = accuracyLog;
  return static_cast<int>(bits.Used());
}

}  // namespace

const SequenceCodes kLiteralLengthCodes = {kLiteralLengthBits,
                                           0,
                                           kLiteralLengthMaxCode,
                                           kLiteralLengthMaxLog,
                                           kLiteralLengthDefault,
                                           kLiteralLengthMaxCode + 1,
                                           6};
const SequenceCodes kMatchLengthCodes = {
    kMatchLengthBits,        3, kMatchLengthMaxCode, kMatchLengthMaxLog, kMatchLengthDefault,
    kMatchLengthMaxCode + 1, 6};
const SequenceCodes kOffsetCodes = {nullptr, 0, kOffsetMaxCode, kOffsetMaxLog, kOffsetDefault,
                                    29,      5};

void BuildPredefinedTable(const SequenceCodes& codes, SequenceTable* table) {
  BuildTable(codes.defaults, codes.defaultCount, codes.defaultLog, codes, table->cells);
  table->accuracyLog = static_cast<uint8_t>(codes.defaultLog);
  table->valid = true;
}

int BuildRleTable(const SequenceCodes& codes, const uint8_t* src, size_t size,
                  SequenceTable* table) {
  if (size < 1 || src[0] > codes.maxCode) return -1;
  const int16_t one = 1;
  // A one-cell table of accuracy 0: every sequence has this symbol and reads no state bits.
  int16_t counts[kMaxSymbols] = {};
  counts[src[0]] = one;
  BuildTable(counts, src[0] + 1u, 0, codes, table->cells);
  table->accuracyLog = 0;
  table->valid = true;
  return 1;
}

int ReadFseTable(const SequenceCodes& codes, const uint8_t* src, size_t size,
                 SequenceTable* table) {
  int16_t counts[kMaxSymbols];
  unsigned symbolCount = 0;
  unsigned log = 0;
  const int used =
      ReadDistribution(src, size, codes.maxCode, codes.maxLog, counts, &symbolCount, &log);
  if (used < 0) return -1;
  BuildTable(counts, symbolCount, log, codes, table->cells);
  table->accuracyLog = static_cast<uint8_t>(log);
  table->valid = true;
  return used;
}

namespace {

// The weights' FSE stream: two states read in turn from one backward stream; when a state's
// update reads past the start of the stream, the other state's symbol is the last weight.
// Returns the weights written, or 0.
unsigned DecodeWeights(const uint8_t* src, size_t size, uint8_t* weights, unsigned capacity) {
  int16_t counts[kMaxSymbols];
  unsigned symbolCount = 0;
  unsigned log = 0;
  const int used =
      ReadDistribution(src, size, kHuffmanMaxBits, kWeightMaxLog, counts, &symbolCount, &log);
  if (used < 0) return 0;
  SequenceEntry cells[1u << kWeightMaxLog];
  BuildTable(counts, symbolCount, log, kWeightCodes, cells);

  BackwardBitReader bits;
  if (!bits.Init(src + used, size - static_cast<size_t>(used))) return 0;
  BitContainer states[2];
  states[0] = bits.Read(log);
  states[1] = bits.Read(log);
  bits.Reload();
  if (bits.Overflowed()) return 0;
  unsigned count = 0;
  for (unsigned turn = 0;; turn ^= 1) {
    if (count >= capacity) return 0;
    const SequenceEntry& cell = cells[states[turn]];
    weights[count++] = static_cast<uint8_t>(cell.baseValue);
    states[turn] = cell.nextState + bits.Read(cell.nbBits);
    bits.Reload();
    if (bits.Overflowed()) {
      if (count >= capacity) return 0;
      weights[count++] = static_cast<uint8_t>(cells[states[turn ^ 1]].baseValue);
      return count;
    }
  }
}

}  // namespace

size_t ReadHuffmanTable(const uint8_t* src, size_t size, HuffmanTable* table) {
  if (size < 1) return 0;
  const unsigned header = src[0];
  // At most 255 weights are stated; the last symbol's weight follows from them.
  uint8_t weights[256];
  unsigned count = 0;
  size_t used = 0;
  if (header >= 128) {
    // Direct: header - 127 weights of 4 bits, the first in the high half of a byte.
    count = header - 127;
    const size_t bytes = (count + 1) / 2;
    if (bytes > size - 1) return 0;
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t pair = src[1 + i / 2];
      weights[i] = static_cast<uint8_t>(i % 2 == 0 ? pair >> 4 : pair & 15);
    }
    used = 1 + bytes;
  } else {
    if (header == 0 || header > size - 1) return 0;
    count = DecodeWeights(src + 1, header, weights, 255);
    if (count == 0) return 0;
    used = 1 + header;
  }

  uint32_t total = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (weights[i] > kHuffmanMaxBits) return 0;
    if (weights[i] != 0) total += 1u << (weights[i] - 1);
  }
  if (total == 0) return 0;
  const unsigned maxBits = HighBit(total) + 1;
  if (maxBits > kHuffmanMaxBits) return 0;
  // The implied last weight completes the sum to a power of two, so what is left must be one.
  const uint32_t rest = (1u << maxBits) - total;
  if ((rest & (rest - 1)) != 0) return 0;
  weights[count++] = static_cast<uint8_t>(HighBit(rest) + 1);

  // Codes go to symbols by increasing weight, then increasing value: each weight w starts where
  // all lighter symbols' 2^(w-1)-cell ranges end.
  uint32_t start[kHuffmanMaxBits + 2] = {};
  for (unsigned i = 0; i < count; ++i) {
    if (weights[i] != 0) start[weights[i] + 1] += 1u << (weights[i] - 1);
  }
  for (unsigned w = 1; w <= kHuffmanMaxBits; ++w) start[w + 1] += start[w];
  for (unsigned s = 0; s < count; ++s) {
    const unsigned w = weights[s];
    if (w == 0) continue;
    const HuffmanCell cell = {static_cast<uint8_t>(s), static_cast<uint8_t>(maxBits + 1 - w)};
    const uint32_t length = 1u << (w - 1);
    HuffmanCell* cells = table->cells + start[w];
    for (uint32_t i = 0; i < length; ++i) cells[i] = cell;
    start[w] += length;
  }
  table->maxBits = static_cast<uint8_t>(maxBits);
  return used;
}

bool DecodeHuffmanStream(const HuffmanTable& table, const uint8_t* src, size_t size, uint8_t* out,
                         size_t count) {
  BackwardBitReader bits;
  if (!bits.Init(src, size)) return false;
  const unsigned maxBits = table.maxBits;
  const HuffmanCell* const cells = table.cells;
  uint8_t* op = out;
  uint8_t* const end = out + count;
  // Symbols per refill: a refill leaves at least kContainerBits - 7 bits, each symbol takes at
  // most 11.
  constexpr unsigned kBatch = (kContainerBits - 7) / kHuffmanMaxBits;
  while (bits.FarFromStart() && static_cast<size_t>(end - op) >= kBatch) {
    bits.ReloadFar();
    for (unsigned i = 0; i < kBatch; ++i) {
      const HuffmanCell cell = cells[bits.Peek(maxBits)];
      op[i] = cell.symbol;
      bits.Skip(cell.nbBits);
    }
    op += kBatch;
  }
  while (op < end) {
    bits.Reload();
    const HuffmanCell cell = cells[bits.Peek(maxBits)];
    *op++ = cell.symbol;
    bits.Skip(cell.nbBits);
  }
  bits.Reload();
  return bits.Finished();
}

}  // namespace exestub
