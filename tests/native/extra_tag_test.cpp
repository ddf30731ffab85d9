// The extra tag's readers over bytes: where the block is looked for, the bounds
// of every step, the size query and the copy, and the validation of the whole
// read. Images are built by pe_fixture.h and read from buffers of exactly their
// length, so AddressSanitizer reports any read past the end.
#include "exestub/selfinspect/extra_tag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "pe_fixture.h"

namespace exestub {
namespace {

using test::Bytes;

// The whole read as the bootstrap makes it, with the allocations counted.
struct Allocations {
  // The allocation callbacks take no context, so the counts are static; Load sets live back to 0
  // before each read.
  static inline int live = 0;
  // Not reset between reads, so it tells something only after a read that returned a text.
  static inline uint32_t lastSize = 0;
  static void* Allocate(uint32_t size) {
    ++live;
    lastSize = size;
    return std::malloc(size);
  }
  // Leaves live alone: a failed allocation owes no release.
  static void* Fail(uint32_t) { return nullptr; }
  static void Release(void* block) {
    --live;
    std::free(block);
  }
};

std::optional<std::string> Load(const Bytes& bytes, TagAllocate allocate = Allocations::Allocate) {
  // A vector that grew may own spare bytes behind its last element, where an overrun would go
  // unnoticed; one made from a range is sized to fit.
  const Bytes exact(bytes.begin(), bytes.end());
  Allocations::live = 0;
  char* text = LoadTagText(exact.data(), static_cast<uint32_t>(exact.size()), allocate,
                           Allocations::Release);
  if (text == nullptr) {
    EXPECT_EQ(Allocations::live, 0) << "a refused tag left its buffer allocated";
    return std::nullopt;
  }
  EXPECT_EQ(Allocations::live, 1);
  // Read as a C string, the result stops at the first NUL, although the block may hold more bytes.
  std::string result(text);
  Allocations::Release(text);
  return result;
}

// The size query alone: N + 1, or nothing.
std::optional<int32_t> QuerySize(const Bytes& bytes) {
  const Bytes exact(bytes.begin(), bytes.end());
  int32_t size = 0;
  // With no buffer, GetTagText only reports the size it needs: the text's length plus one for the
  // NUL, 4 for "abc".
  if (!GetTagText(exact.data(), static_cast<uint32_t>(exact.size()), nullptr, &size)) {
    return std::nullopt;
  }
  return size;
}

// der1 is the second byte of the blob: 0x82 says that two length bytes follow, and the reader
// accepts no other form. The offset put into *table is the C of the cases below.
Bytes SignedImage(uint16_t blobLength, uint32_t* table, uint8_t der1 = 0x82) {
  Bytes image = test::MinimalPeImage();
  *table = test::AppendCertificateTable(&image, blobLength, 0x30, der1);
  return image;
}

// The table has an 8-byte header and the blob a 4-byte one, so the blob ends at 12 + L. For L 256
// that is 268, and the next multiple of 8 is 272. Zero means no block: it cannot be mistaken for
// an offset, since the smallest one is 16.
TEST(TagBlockOffset, PlacesTheBlockOnTheFirstBoundaryBehindTheBlob) {
  struct Case {
    uint8_t blob[4];
    uint32_t offset;
  };
  const Case cases[] = {
      {{0x30, 0x82, 0x01, 0x00}, 272},    // L 256: the blob ends at 268
      {{0x30, 0x82, 0x01, 0x04}, 272},    // L 260: the blob ends at 272, the block directly behind
      {{0x30, 0x82, 0x01, 0x06}, 280},    // L 262: the blob ends at 274
      {{0x30, 0x82, 0x01, 0x05}, 272},    // L 261 (mod 8 = 5): the blob's last byte
      {{0x30, 0x82, 0x00, 0x00}, 16},     // the smallest T
      {{0x30, 0x82, 0xFF, 0xFF}, 65552},  // the largest T
      {{0x30, 0x81, 0x01, 0x00}, 0},      // one-byte length
      {{0x30, 0x83, 0x01, 0x00}, 0},      // three-byte length (65536 or more)
      {{0x30, 0x80, 0x01, 0x00}, 0},      // indefinite length
      {{0x31, 0x82, 0x01, 0x00}, 0},      // a SET, not a SEQUENCE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.blob[0]} << ' ' << int{c.blob[1]} << ' '
                                    << int{c.blob[2]} << ' ' << int{c.blob[3]});
    EXPECT_EQ(TagBlockOffset(c.blob), c.offset);
  }
}

TEST(FindCertificateTable, GivesTheDirectoryEntrysOffset) {
  uint32_t table = 0;
  const Bytes image = SignedImage(256, &table);
  uint32_t found = 0;
  ASSERT_TRUE(FindCertificateTable(image.data(), static_cast<uint32_t>(image.size()), &found));
  EXPECT_EQ(found, table);

  const Bytes unsigned_ = test::MinimalPeImage();
  // A marker value: the failed call must leave its output untouched.
  found = 0xDEAD;
  EXPECT_FALSE(
      FindCertificateTable(unsigned_.data(), static_cast<uint32_t>(unsigned_.size()), &found));
  EXPECT_EQ(found, 0xDEADu);

  // C is not tested against the length here: GetTagText does that.
  Bytes far = image;
  test::PutLe32(&far, test::kFixtureCertificateDirectory, 0xFFFFFFF0u);
  ASSERT_TRUE(FindCertificateTable(far.data(), static_cast<uint32_t>(far.size()), &found));
  EXPECT_EQ(found, 0xFFFFFFF0u);
}

TEST(GetTagText, FindsTheBlockWithinTheFileOrNothing) {
  uint32_t c256 = 0, c260 = 0, c262 = 0;
  const Bytes l256 = SignedImage(256, &c256);
  const Bytes l260 = SignedImage(260, &c260);
  const Bytes l262 = SignedImage(262, &c262);
  // Takes the image by value, so l256 and the others stay unchanged for the next row.
  auto tagged = [](Bytes image, size_t offset, std::string_view text,
                   std::string_view magic = "Bact") {
    test::PutTagBlock(&image, offset, text, magic);
    return image;
  };
  auto truncated = [](Bytes image, size_t drop) {
    image.resize(image.size() - drop);
    return image;
  };
  // Moves only the offset in the directory; the table itself stays where it was.
  auto withTable = [](Bytes image, uint32_t table) {
    test::PutLe32(&image, test::kFixtureCertificateDirectory, table);
    return image;
  };
  // Both copies of the size are changed together, and the text is still found: the reader goes by
  // the length in the blob. In the last row the size is 8 + 4 + 256 = 268.
  auto withSizes = [](Bytes image, uint32_t table, uint32_t size) {
    test::PutLe32(&image, table, size);  // dwLength
    test::PutLe32(&image, test::kFixtureCertificateDirectory + 4, size);
    return image;
  };
  const Bytes abc = tagged(l256, c256 + 272, "abc");
  const uint32_t abcLength = static_cast<uint32_t>(abc.size());
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<int32_t> size;
  };
  // The reader needs 12 bytes at C, 8 of table header and 4 of blob header. With C = length - 11
  // the last of them lies just past the end. With C = 0xFFFFFFF8, C + 12 wraps to 4 in 32 bits, so
  // a plain sum would pass the bounds test.
  const Case cases[] = {
      {"L 256, block at C + 272", abc, 4},
      {"L 260, block at C + 272", tagged(l260, c260 + 272, "abc"), 4},
      {"L 262, block at C + 280", tagged(l262, c262 + 280, "abc"), 4},
      {"L 262, block at C + 276 instead", tagged(l262, c262 + 276, "abc"), std::nullopt},
      {"an empty text", tagged(l256, c256 + 272, ""), 1},
      {"no tag block", l256, std::nullopt},
      {"unsigned", test::MinimalPeImage(), std::nullopt},
      {"not a PE image", Bytes(400, 'M'), std::nullopt},
      {"magic in another letter case", tagged(l256, c256 + 272, "abc", "bact"), std::nullopt},
      {"magic BACT", tagged(l256, c256 + 272, "abc", "BACT"), std::nullopt},
      {"DER 0x30 0x81", tagged(SignedImage(256, &c256, 0x81), c256 + 272, "abc"), std::nullopt},
      {"DER 0x30 0x83", tagged(SignedImage(256, &c256, 0x83), c256 + 272, "abc"), std::nullopt},
      {"DER 0x30 0x80", tagged(SignedImage(256, &c256, 0x80), c256 + 272, "abc"), std::nullopt},
      {"text ends at the last byte", abc, 4},
      {"text one byte past the end", truncated(abc, 1), std::nullopt},
      {"block header past the end", truncated(tagged(l256, c256 + 272, ""), 1), std::nullopt},
      {"C at the end of the file", withTable(abc, abcLength), std::nullopt},
      {"C beyond the end of the file", withTable(abc, abcLength + 8), std::nullopt},
      {"C + 12 one byte past the end", withTable(abc, abcLength - 11), std::nullopt},
      {"C near 2^32", withTable(abc, 0xFFFFFFF8u), std::nullopt},
      {"dwLength and Size 0", withSizes(abc, c256, 0), 4},
      {"dwLength and Size cover only the blob", withSizes(abc, c256, 268), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuerySize(c.bytes), c.size);
  }
}

TEST(GetTagText, CopiesTheTextAndANulIntoABufferLargeEnough) {
  const Bytes image = test::TaggedPeImage("abc");
  const uint32_t length = static_cast<uint32_t>(image.size());
  // Without a place for the size the call fails, with or without an image.
  EXPECT_FALSE(GetTagText(image.data(), length, nullptr, nullptr));
  EXPECT_FALSE(GetTagText(nullptr, length, nullptr, nullptr));
  int32_t size = 0;
  EXPECT_FALSE(GetTagText(nullptr, 0, nullptr, &size));  // nothing mapped

  char buffer[8];
  // The filler shows each byte that a call writes, both in the refused copy and behind the NUL of
  // the good one.
  std::memset(buffer, '#', sizeof buffer);
  size = 3;  // N, one short of N + 1
  EXPECT_FALSE(GetTagText(image.data(), length, buffer, &size));
  EXPECT_EQ(std::string(buffer, sizeof buffer), "########") << "wrote into a short buffer";

  size = 4;
  ASSERT_TRUE(GetTagText(image.data(), length, buffer, &size));
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::string(buffer, 5), std::string("abc\0#", 5));

  size = 8;  // larger is fine, and stays as it was
  ASSERT_TRUE(GetTagText(image.data(), length, buffer, &size));
  EXPECT_EQ(size, 8);
  EXPECT_STREQ(buffer, "abc");
}

// The longest text accepted has 65534 bytes, 65535 with its NUL. Rows with a NUL inside give
// std::string their length, because a literal alone would stop at that NUL: "web\0\\" with 5 bytes
// keeps the backslash that must not count.
TEST(LoadTagText, ValidatesTheTextUpToItsFirstNul) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"plain", "abc", "abc"},
      {"empty: a tag, not nothing", "", ""},
      {"a blank", "has blank", std::nullopt},
      {"a blank at the end", "abc ", std::nullopt},
      {"a double quote", "a\"b", std::nullopt},
      {"tab, backslash, bytes from 0x80", "a\tb\\c\x80\xFF\x1F", "a\tb\\c\x80\xFF\x1F"},
      // A backslash in front of the closing quote would escape it on the updater's command line.
      {"a backslash at the end", "web\\", std::nullopt},
      {"two backslashes at the end", "web\\\\", std::nullopt},
      {"a backslash alone", "\\", std::nullopt},
      {"a backslash at the end, behind a NUL", std::string("web\0\\", 5), "web"},
      {"a NUL ends it; a blank behind is not examined", std::string("ok\0 \"x", 6), "ok"},
      {"a NUL first", std::string("\0abc", 4), ""},
      {"65534 bytes", std::string(65534, 'x'), std::string(65534, 'x')},
      {"65535 bytes", std::string(65535, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> result = Load(test::TaggedPeImage(c.text));
    EXPECT_EQ(result, c.result);
    // One allocation of exactly N + 1 bytes, whatever the NULs inside.
    if (result) {
      // The size covers the text as stored: "ok\0 \"x" has 6 bytes and takes an allocation of 7,
      // though the result is only "ok".
      EXPECT_EQ(Allocations::lastSize, c.text.size() + 1);
    }
  }
}

TEST(LoadTagText, GivesNothingWhenTheAllocationFails) {
  EXPECT_EQ(Load(test::TaggedPeImage("abc"), Allocations::Fail), std::nullopt);
}

// Tests the rule without an image around it. A tab, 0x7F, bytes from 0x80 and a backslash in the
// middle are fine. An empty text passes, so the test for a final backslash has to allow for a text
// with no last character.
TEST(IsAcceptableTagText, RefusesBlanksQuotesAndAFinalBackslashOnly) {
  EXPECT_TRUE(IsAcceptableTagText(""));
  EXPECT_TRUE(IsAcceptableTagText("a\t\\\x7F\x80\xFF"));
  EXPECT_FALSE(IsAcceptableTagText(" "));
  EXPECT_FALSE(IsAcceptableTagText("\""));
  EXPECT_FALSE(IsAcceptableTagText("a\\"));
}

}  // namespace
}  // namespace exestub
