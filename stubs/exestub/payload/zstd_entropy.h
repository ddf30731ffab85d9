// The entropy layer of zstd (RFC 8878 section 4): the backward bit stream, FSE tables from their
// descriptions (4.1.1) and Huffman tables from their tree descriptions (4.2.1). Portable, no C
// run-time, no allocation: every table lives in memory the caller owns.
#pragma once
#include <cstddef>
#include <cstdint>

namespace exestub {

// Bytes a copy may run past the end of what it copies, in the literals buffer and (only where the
// output has that much room left) in the output.
constexpr size_t kZstdCopySlack = 32;

constexpr unsigned kHuffmanMaxBits = 11;
constexpr unsigned kLiteralLengthMaxLog = 9;
constexpr unsigned kMatchLengthMaxLog = 9;
constexpr unsigned kOffsetMaxLog = 8;
constexpr unsigned kLiteralLengthMaxCode = 35;
constexpr unsigned kMatchLengthMaxCode = 52;
// Offset codes above 31 would make offsets of more than 32 bits.
constexpr unsigned kOffsetMaxCode = 31;

// One cell of a decoding table: the symbol's value (its base and the count of extra bits that
// follow it in the stream) and how to reach the next state.
struct SequenceEntry {
  uint16_t nextState;  // added to the nbBits read to make the next state
  uint8_t extraBits;   // bits read after the state's symbol and added to baseValue
  uint8_t nbBits;
  uint32_t baseValue;
};

// The FSE table of one sequence field (literal lengths, offsets, match lengths), with each symbol
// already turned into its base value and extra bits. `valid` says whether a block set it, for the
// repeat mode.
struct SequenceTable {
  SequenceEntry cells[1u << kLiteralLengthMaxLog];
  uint8_t accuracyLog;
  bool valid;
};

struct HuffmanCell {
  uint8_t symbol;
  uint8_t nbBits;
};

// A Huffman decoding table indexed by the next maxBits bits; maxBits 0 means no table yet.
struct HuffmanTable {
  HuffmanCell cells[1u << kHuffmanMaxBits];
  uint8_t maxBits;
};

// The natural word: 32 bits in the i686 bootstrap, 64 in the host tools. The native tests build
// the decoder a second time with EXESTUB_ZSTD_CONTAINER=uint32_t to run the 32-bit paths too.
#ifndef EXESTUB_ZSTD_CONTAINER
#define EXESTUB_ZSTD_CONTAINER size_t
#endif
using BitContainer = EXESTUB_ZSTD_CONTAINER;
constexpr unsigned kContainerBits = sizeof(BitContainer) * 8;

[[nodiscard]] inline unsigned HighBit(uint32_t value) {  // value > 0
  return 31u - static_cast<unsigned>(__builtin_clz(value));
}

// A zstd backward bit stream (RFC 8878 4.1, 4.2.2): written forward, read from its last byte
// down, whose highest set bit marks where the bits begin. The container holds the word at ptr_;
// consumed_ counts its bits already read from the top. Reads never touch a byte outside the stream;
// reading past its start yields zeros and leaves the reader overflowed, which Finished() reports.
class BackwardBitReader {
 public:
  // False for an empty stream or a last byte of zero (no start mark).
  [[nodiscard]] bool Init(const uint8_t* begin, size_t size) {
    if (size == 0 || begin[size - 1] == 0) return false;
    start_ = begin;
    if (size >= sizeof(BitContainer)) {
      ptr_ = begin + size - sizeof(BitContainer);
      container_ = Load(ptr_);
      consumed_ = 0;
    } else {
      ptr_ = begin;
      container_ = 0;
      for (size_t i = 0; i < size; ++i)
        container_ |= static_cast<BitContainer>(begin[i]) << (8 * i);
      consumed_ = static_cast<unsigned>(sizeof(BitContainer) - size) * 8;
    }
    consumed_ += 8 - HighBit(begin[size - 1]);
    return true;
  }

  // The next n bits (0 <= n < kContainerBits), the first read the most significant.
  [[nodiscard]] BitContainer Read(unsigned n) {
    const BitContainer value = ((container_ << (consumed_ & (kContainerBits - 1))) >> 1) >>
                               ((kContainerBits - 1 - n) & (kContainerBits - 1));
    consumed_ += n;
    return value;
  }
  // The next n bits (1 <= n < kContainerBits) without reading them.
  [[nodiscard]] BitContainer Peek(unsigned n) const {
    return (container_ << (consumed_ & (kContainerBits - 1))) >> (kContainerBits - n);
  }
  void Skip(unsigned n) { consumed_ += n; }

  // Refills the container so that at least kContainerBits - 7 bits can be read, as far as the
  // stream has them. The caller reads at most that many bits between refills.
  void Reload() {
    if (consumed_ > kContainerBits) return;  // overflowed: stays so
    if (FarFromStart()) {
      ReloadFar();
      return;
    }
    if (ptr_ == start_) return;
    size_t back = consumed_ >> 3;
    const size_t room = static_cast<size_t>(ptr_ - start_);
    if (back > room) back = room;
    ptr_ -= back;
    consumed_ -= static_cast<unsigned>(back) * 8;
    container_ = Load(ptr_);
  }
  // The reload above in its common form, true while at least a whole word lies below ptr_, so that
  // a hot loop can refill with no branch on the end.
  [[nodiscard]] bool FarFromStart() const {
    return static_cast<size_t>(ptr_ - start_) >= sizeof(BitContainer);
  }
  void ReloadFar() {
    ptr_ -= consumed_ >> 3;
    consumed_ &= 7;
    container_ = Load(ptr_);
  }

  // Every bit read, none past the start.
  [[nodiscard]] bool Finished() const { return ptr_ == start_ && consumed_ == kContainerBits; }
  // More bits read than the stream has (after a Reload).
  [[nodiscard]] bool Overflowed() const { return consumed_ > kContainerBits; }

 private:
  static BitContainer Load(const uint8_t* p) {
    BitContainer value;
    __builtin_memcpy(&value, p, sizeof value);
    return value;
  }

  const uint8_t* start_ = nullptr;
  const uint8_t* ptr_ = nullptr;
  BitContainer container_ = 0;
  unsigned consumed_ = 0;
};

// What a sequence field's symbols mean: for code c, extraBits = bits[c] and baseValue firstBase
// plus 2^bits[i] for every code i below c; bits == nullptr means offsets (baseValue 1 << c, c extra
// bits). And the field's predefined distribution.
struct SequenceCodes {
  const uint8_t* bits;
  uint32_t firstBase;
  unsigned maxCode;
  unsigned maxLog;
  const int16_t* defaults;
  unsigned defaultCount;
  unsigned defaultLog;
};
extern const SequenceCodes kLiteralLengthCodes;
extern const SequenceCodes kMatchLengthCodes;
extern const SequenceCodes kOffsetCodes;

// The sequence table modes of RFC 8878 3.1.1.3.2.1, reading from `src` (`size` bytes):
// the predefined distribution, one symbol (RLE, 1 byte), or an FSE table description. Each returns
// the bytes it read, or -1 for a malformed description or a symbol the field does not have.
void BuildPredefinedTable(const SequenceCodes& codes, SequenceTable* table);
[[nodiscard]] int BuildRleTable(const SequenceCodes& codes, const uint8_t* src, size_t size,
                                SequenceTable* table);
[[nodiscard]] int ReadFseTable(const SequenceCodes& codes, const uint8_t* src, size_t size,
                               SequenceTable* table);

// Reads a Huffman tree description (RFC 8878 4.2.1) from `src` (`size` bytes) into `table`.
// Returns the bytes of the description, or 0 when it is malformed (then `table` is unusable).
[[nodiscard]] size_t ReadHuffmanTable(const uint8_t* src, size_t size, HuffmanTable* table);

// Decodes exactly `count` literals from the one Huffman stream in `src` (`size` bytes) into `out`.
// True when the stream held exactly those symbols' bits.
[[nodiscard]] bool DecodeHuffmanStream(const HuffmanTable& table, const uint8_t* src, size_t size,
                                       uint8_t* out, size_t count);

}  // namespace exestub
