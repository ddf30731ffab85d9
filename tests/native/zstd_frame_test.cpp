// The bootstrap's zstd decoder against frames libzstd makes, hand-made frames for the block and
// table kinds, and the frames it must refuse. Built twice: with the natural 64-bit bit container
// and with the 32-bit one of the i686 bootstrap.
#include "exestub/payload/zstd_frame.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "exestub/base/byte_order.h"
#include "exestub/payload/xxhash64.h"

namespace exestub {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A deterministic byte generator, so that a failure repeats.
Bytes Random(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// Runs of zeros and of a short pattern with a few changes: RLE blocks, long matches, repeat
// offsets and short-offset overlapping copies.
Bytes Repetitive() {
  Bytes bytes(300000, 0);
  for (size_t i = 100000; i < 250000; ++i) bytes[i] = "abcabd"[i % 6];
  for (size_t i = 250000; i < bytes.size(); i += 997) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

bool LibzstdDecodes(const Bytes& frame, const Bytes& content) {
  Bytes out(content.size() + 1);
  const size_t size = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  return !ZSTD_isError(size) && size == content.size() &&
         std::equal(content.begin(), content.end(), out.begin());
}

struct Compression {
  int level;
  bool longMatching;  // as `--long=27`
  int windowLog;      // 0: the level's own
};

// The name CTest shows for a row.
void PrintTo(const Compression& how, std::ostream* out) {
  *out << "level " << how.level << (how.longMatching ? " long" : "");
  if (how.windowLog != 0) *out << " window " << how.windowLog;
}

Bytes Compress(const Bytes& input, const Compression& how) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, how.level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  if (how.longMatching) {
    ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27);
  }
  if (how.windowLog != 0) ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, how.windowLog);
  Bytes frame(ZSTD_compressBound(input.size()));
  const size_t size =
      ZSTD_compress2(context, frame.data(), frame.size(), input.data(), input.size());
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  frame.resize(ZSTD_isError(size) ? 0 : size);
  return frame;
}

// Decodes into an exact-size heap buffer, so that ASan sees any write past it.
bool Decode(const Bytes& frame, size_t outSize, Bytes* out) {
  static auto* workspace = new ZstdWorkspace;
  auto buffer = std::make_unique<uint8_t[]>(outSize == 0 ? 1 : outSize);
  auto input = std::make_unique<uint8_t[]>(frame.size() == 0 ? 1 : frame.size());
  std::copy(frame.begin(), frame.end(), input.get());
  const bool ok = DecodeZstdFrame(input.get(), frame.size(), buffer.get(), outSize, workspace);
  if (out != nullptr) out->assign(buffer.get(), buffer.get() + outSize);
  return ok;
}

// What kinds of block, literals and sequence tables a frame uses, read from its headers only.
void CollectKinds(const Bytes& frame, std::set<std::string>* kinds) {
  ZstdFrameInfo info;
  ASSERT_TRUE(ReadZstdFrameInfo(frame.data(), frame.size(), &info));
  size_t position = info.headerSize;
  for (bool last = false; !last;) {
    const uint32_t header =
        frame[position] | (frame[position + 1] << 8) | (frame[position + 2] << 16);
    position += 3;
    last = header & 1;
    const unsigned type = (header >> 1) & 3;
    const size_t size = header >> 3;
    static const char* const kBlocks[] = {"block raw", "block rle", "block compressed"};
    kinds->insert(kBlocks[type]);
    if (type == 1) {
      position += 1;
      continue;
    }
    if (type == 2) {
      const uint8_t* p = frame.data() + position;
      const unsigned litType = p[0] & 3, format = (p[0] >> 2) & 3;
      size_t literalsSection = 0;
      if (litType < 2) {
        const size_t headerSize = format == 1 ? 2 : format == 3 ? 3 : 1;
        const size_t regenerated = headerSize == 1   ? p[0] >> 3
                                   : headerSize == 2 ? ReadLe16(p) >> 4
                                                     : (ReadLe32(p) & 0xFFFFFF) >> 4;
        literalsSection = headerSize + (litType == 0 ? regenerated : 1);
        kinds->insert(litType == 0 ? "literals raw" : "literals rle");
      } else {
        static const unsigned kHeader[] = {3, 3, 4, 5}, kBits[] = {10, 10, 14, 18};
        uint64_t h = 0;
        for (unsigned i = 0; i < kHeader[format]; ++i) h |= uint64_t{p[i]} << (8 * i);
        literalsSection =
            kHeader[format] + ((h >> (4 + kBits[format])) & ((1u << kBits[format]) - 1));
        kinds->insert(std::string(litType == 2 ? "literals huffman" : "literals treeless") +
                      (format == 0 ? " 1 stream" : " 4 streams"));
      }
      const uint8_t* s = p + literalsSection;
      unsigned count = s[0];
      s += count < 128 ? 1 : count < 255 ? 2 : 3;
      if (count != 0) {
        static const char* const kModes[] = {"predefined", "rle", "fse", "repeat"};
        static const char* const kFields[] = {"literal lengths", "offsets", "match lengths"};
        for (int i = 0; i < 3; ++i) {
          kinds->insert(std::string(kFields[i]) + " " + kModes[(s[0] >> (6 - 2 * i)) & 3]);
        }
      } else {
        kinds->insert("no sequences");
      }
    }
    position += size;
  }
}

struct Input {
  const char* name;
  Bytes bytes;
};

const std::vector<Input>& Inputs() {
  static const auto* inputs = new std::vector<Input>{
      {"empty", {}},
      {"one_byte", {0x5A}},
      {"repetitive", Repetitive()},
      {"random", Random(200000, 7)},
      // Real i686 PE files shipped with the cross compiler, and text.
      {"pe_libssp", ReadFile("/usr/lib/gcc/i686-w64-mingw32/12-posix/libssp-0.dll")},
      {"pe_libgcc", ReadFile("/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_s_dw2-1.dll")},
      {"text", ReadFile(EXESTUB_SOURCE_DIR "/README.md")},
  };
  return *inputs;
}

const Compression
    kCompressions[] =
        {
            {1, false, 0},  {3, false, 0}, {9, false, 0},  {19, false, 0},
            {22, false, 0}, {1, true, 0},  {3, true, 0},   {9, true, 0},
            {19, true, 0},  {22, true, 0}, {3, false, 10},  // 1 KiB window: blocks of at most 1 KiB
                                                            // and matches no further back
};

class ZstdFrameLibzstd : public testing::TestWithParam<Compression> {};

TEST_P(ZstdFrameLibzstd, DecodesEveryInputBackExactly) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    ASSERT_TRUE(input.bytes.size() > 1 || std::string(input.name) != "pe_libgcc")
        << "missing test file";
    const Bytes frame = Compress(input.bytes, GetParam());
    ZstdFrameInfo info;
    ASSERT_TRUE(ReadZstdFrameInfo(frame.data(), frame.size(), &info));
    EXPECT_EQ(info.contentSize, input.bytes.size());
    Bytes out;
    ASSERT_TRUE(Decode(frame, input.bytes.size(), &out));
    EXPECT_TRUE(out == input.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ZstdFrameLibzstd, testing::ValuesIn(kCompressions),
                         [](const testing::TestParamInfo<Compression>& info) {
                           return "level" + std::to_string(info.param.level) +
                                  (info.param.longMatching ? "_long" : "") +
                                  (info.param.windowLog
                                       ? "_window" + std::to_string(info.param.windowLog)
                                       : "");
                         });

// The table above reaches every kind of block, literals and sequence table the RFC names, so
// that its passing means each was decoded; RLE literals, which libzstd makes only for a block whose
// literals are all one byte, are among the hand-made frames.
TEST(ZstdFrame, LibzstdFramesCoverEveryBlockAndTableKind) {
  std::set<std::string> kinds;
  for (const Compression& how : kCompressions) {
    for (const Input& input : Inputs()) CollectKinds(Compress(input.bytes, how), &kinds);
  }
  for (const char* kind :
       {"block raw", "block rle", "block compressed", "literals raw", "literals huffman 1 stream",
        "literals huffman 4 streams", "literals treeless 4 streams", "literal lengths predefined",
        "literal lengths rle", "literal lengths fse", "literal lengths repeat",
        "offsets predefined", "offsets fse", "offsets repeat", "match lengths predefined",
        "match lengths fse", "match lengths repeat"}) {
    EXPECT_EQ(kinds.count(kind), 1u) << kind;
  }
}

// Frames written by hand: the magic, the header bytes (by default a 1 KiB window, a checksum and a
// four-byte content size), the blocks, the content's checksum.
class FrameBuilder {
 public:
  explicit FrameBuilder(const Bytes& content)
      : FrameBuilder(content, {0x84, 0x00, static_cast<uint8_t>(content.size()), 0, 0, 0}) {}
  FrameBuilder(const Bytes& content, const Bytes& header) : content_(content) {
    bytes_ = {0x28, 0xB5, 0x2F, 0xFD};
    bytes_.insert(bytes_.end(), header.begin(), header.end());
  }
  FrameBuilder& Block(unsigned type, const Bytes& body, bool last, size_t size = SIZE_MAX) {
    const size_t stated = size == SIZE_MAX ? body.size() : size;
    const uint32_t header = (last ? 1u : 0u) | (type << 1) | static_cast<uint32_t>(stated << 3);
    bytes_.insert(bytes_.end(), {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                                 static_cast<uint8_t>(header >> 16)});
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  Bytes Finish(bool checksum = true) const {
    Bytes frame = bytes_;
    const uint32_t value = static_cast<uint32_t>(Xxh64(content_.data(), content_.size(), 0));
    for (int i = 0; checksum && i < 4; ++i) frame.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return frame;
  }

 private:
  Bytes content_;
  Bytes bytes_;
};

Bytes Text(const char* text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

struct HandMade {
  const char* name;
  Bytes content;
  Bytes frame;
};

std::vector<HandMade> HandMadeFrames() {
  std::vector<HandMade> cases;
  cases.push_back({"raw block", Text("hello"),
                   FrameBuilder(Text("hello")).Block(0, Text("hello"), true).Finish()});
  cases.push_back(
      {"rle block", Bytes(7, 'z'), FrameBuilder(Bytes(7, 'z')).Block(1, {'z'}, true, 7).Finish()});
  cases.push_back({"empty raw block", {}, FrameBuilder({}).Block(0, {}, true).Finish()});
  // Compressed blocks: raw literals and no sequences; RLE literals and no sequences.
  cases.push_back({"raw literals only", Text("abc"),
                   FrameBuilder(Text("abc")).Block(2, {0x18, 'a', 'b', 'c', 0x00}, true).Finish()});
  cases.push_back({"rle literals only", Bytes(9, 'q'),
                   FrameBuilder(Bytes(9, 'q')).Block(2, {(9 << 3) | 1, 'q', 0x00}, true).Finish()});
  // One sequence with RLE tables (accuracy 0, no state bits): literal length code 3, match
  // length code 0 (3), offset code 2 with extra bits 2 (value 6: offset 3). The stream is the
  // two extra bits under its start mark.
  const Bytes rleSequence = {0x18, 'a', 'b', 'c', 0x01, 0x54, 0x03, 0x02, 0x00, 0x06};
  cases.push_back({"rle sequence tables", Text("abcabc"),
                   FrameBuilder(Text("abcabc")).Block(2, rleSequence, true).Finish()});
  // A second block that repeats the length tables, with offset value 1: the first repeat offset
  // (3); then a block with no literals, where offset value 3 means the first repeat offset less
  // one (2): "xyz" and a match of 3 at 3, then a match of 3 at 2.
  const Bytes repeatSequence = {0x18, 'x', 'y', 'z', 0x01, 0xDC, 0x00, 0x01};
  const Bytes shiftedRepeat = {0x00, 0x01, 0x54, 0x00, 0x01, 0x00, 0x03};
  const Bytes repeated = Text("abcabcxyzxyzyzy");
  cases.push_back({"repeat tables and offsets", repeated,
                   FrameBuilder(repeated)
                       .Block(2, rleSequence, false)
                       .Block(2, repeatSequence, false)
                       .Block(2, shiftedRepeat, true)
                       .Finish()});
  return cases;
}

TEST(ZstdFrame, DecodesHandMadeFrames) {
  for (const HandMade& c : HandMadeFrames()) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_TRUE(LibzstdDecodes(c.frame, c.content)) << "a hand-made frame libzstd refuses";
    ASSERT_TRUE(Decode(c.frame, c.content.size(), &out));
    EXPECT_TRUE(out == c.content);
  }
}

TEST(ZstdFrame, RefusesWhatItDoesNotDecode) {
  const Bytes content = Text("hello");
  const Bytes good = FrameBuilder(content).Block(0, content, true).Finish();
  auto changed = [&](size_t at, uint8_t value) {
    Bytes frame = good;
    frame[at] = value;
    return frame;
  };
  Bytes twoFrames = good;
  twoFrames.insert(twoFrames.end(), good.begin(), good.end());
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 0, 0, 0, 0};
  skippable.insert(skippable.end(), good.begin(), good.end());
  const Bytes withDictionary =
      FrameBuilder(content, {0x25, 0x01, 5}).Block(0, content, true).Finish();
  const Bytes noContentSize = FrameBuilder(content, {0x04, 0x00}).Block(0, content, true).Finish();
  const Bytes noChecksum = FrameBuilder(content, {0x20, 5}).Block(0, content, true).Finish(false);
  const Bytes overWindow =
      FrameBuilder(content, {0x84, (28 - 10) << 3, 5, 0, 0, 0}).Block(0, content, true).Finish();
  // A 1 KiB window, 2 KiB of content (256 + 0x700) in one raw block.
  const Bytes big(2048, 1);
  const Bytes bigBlock = FrameBuilder(big, {0x44, 0x00, 0x00, 0x07}).Block(0, big, true).Finish();
  const Bytes rleSequence = {0x18, 'a', 'b', 'c', 0x01, 0x54, 0x03, 0x02, 0x00, 0x06};
  Bytes farOffset = rleSequence;
  farOffset[7] = 3;  // offset code 3: value 8 + 3 bits, more than the 3 bytes written
  farOffset[9] = 0x0E;

  const struct {
    const char* name;
    Bytes frame;
    size_t outSize;
    bool libzstdRefuses = true;
  } cases[] = {
      {"nothing", {}, 0, false},
      {"wrong magic", changed(0, 0x29), 5},
      {"reserved descriptor bit", changed(4, 0x2C), 5},
      {"dictionary", withDictionary, 5, false},
      {"no content size", noContentSize, 5, false},
      {"no checksum", noChecksum, 5, false},
      {"window over 128 MiB", overWindow, 5, false},
      {"skippable frame", skippable, 5, false},
      {"two frames", twoFrames, 5, false},
      {"a trailing byte", trailing, 5},
      {"checksum mismatch", changed(good.size() - 1, good.back() ^ 1), 5},
      {"output smaller than content", good, 4, false},
      {"output larger than content", good, 6, false},
      {"reserved block type", changed(6, 0x07 | (5 << 3)), 5},
      {"block past the end", changed(6, 0x01 | (6 << 3)), 5},
      {"no last block", changed(6, 5 << 3), 5},
      {"block over the window", bigBlock, 2048},
      {"offset before the output", FrameBuilder(Text("abcabc")).Block(2, farOffset, true).Finish(),
       6},
      {"treeless literals with no tree",
       FrameBuilder(Text("abc")).Block(2, {0x33, 0x40, 0x00, 0x80, 0x00}, true).Finish(), 3},
      {"repeat table with no table",
       FrameBuilder(Text("abcabc"))
           .Block(2, {0x18, 'a', 'b', 'c', 0x01, 0xFC, 0x01}, true)
           .Finish(),
       6},
      {"reserved sequence mode bits",
       FrameBuilder(Text("abcabc"))
           .Block(2, {0x18, 'a', 'b', 'c', 0x01, 0x55, 0x03, 0x02, 0x00, 0x06}, true)
           .Finish(),
       6},
      {"bits left in the sequence stream",
       FrameBuilder(Text("abcabc"))
           .Block(2, {0x18, 'a', 'b', 'c', 0x01, 0x54, 0x03, 0x02, 0x00, 0x0C}, true)
           .Finish(),
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Decode(c.frame, c.outSize, nullptr));
    // libzstd refuses them too, but for the frames it accepts and this decoder does not.
    if (c.libzstdRefuses) {
      EXPECT_FALSE(LibzstdDecodes(c.frame, Bytes(c.outSize, 0)));
    }
  }
}

// Every cut of a real frame is refused, and a flipped bit anywhere is refused or, where it did
// not change the output, gives the same bytes: never a read or write outside the buffers (ASan).
TEST(ZstdFrame, RefusesEveryTruncationAndSurvivesEveryFlip) {
  const Bytes& input = Inputs()[4].bytes;
  const Bytes small(input.begin(), input.begin() + std::min<size_t>(input.size(), 6000));
  for (const Compression how : {Compression{3, false, 0}, Compression{19, false, 0}}) {
    const Bytes frame = Compress(small, how);
    for (size_t length = 0; length < frame.size(); ++length) {
      const Bytes cut(frame.begin(), frame.begin() + length);
      ASSERT_FALSE(Decode(cut, small.size(), nullptr)) << length;
    }
    for (size_t at = 0; at < frame.size(); ++at) {
      Bytes flipped = frame;
      flipped[at] ^= static_cast<uint8_t>(1u << (at % 8));
      Bytes out;
      if (Decode(flipped, small.size(), &out)) {
        EXPECT_TRUE(out == small) << at;
      }
    }
  }
}

TEST(Xxh64, MatchesPublishedValues) {
  // The reference values of the algorithm's description, seed 0 and seed 1.
  EXPECT_EQ(Xxh64(nullptr, 0, 0), 0xEF46DB3751D8E999u);
  const Bytes abc = Text("abc");
  EXPECT_EQ(Xxh64(abc.data(), abc.size(), 0), 0x44BC2CF5AD770999u);
  // Every length path (stripes, 8-, 4- and 1-byte tails) against libzstd's own checksum.
  const Bytes data = Random(100, 3);
  for (size_t length = 0; length <= data.size(); ++length) {
    const Bytes part(data.begin(), data.begin() + length);
    const Bytes frame = Compress(part, {1, false, 0});
    const uint32_t stored = ReadLe32(frame.data() + frame.size() - 4);
    EXPECT_EQ(static_cast<uint32_t>(Xxh64(part.data(), part.size(), 0)), stored) << length;
  }
}

}  // namespace
}  // namespace exestub
