/*
 * Pins the byte layout of a payload record and the rules for the file name inside it. Record()
 * assembles a 24-byte header and a tail by hand, and the reader tests check which verdict
 * ReadPayloadRecord gives and where its pointers and lengths land. The name test holds
 * CheckPayloadName and IsPayloadName to one table. The last test feeds a header from
 * WritePayloadHeader back to the reader.
 */
#include "exestub/payload/payload_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace exestub {
namespace {

// A record as bytes, every field given by hand so the tests control the layout
// exactly.
std::vector<uint8_t> Record(const std::string& magic, uint32_t dataSize, uint16_t nameLength,
                            const std::string& tail, uint8_t fill = 0) {
  // The magic must be four characters: the resize keeps them and fills bytes 4 to 23, then the two
  // put() calls overwrite 18 to 23, so `fill` survives in bytes 4 to 17.
  std::vector<uint8_t> bytes(magic.begin(), magic.end());
  bytes.resize(kPayloadHeaderSize, fill);  // version, flags and fileTime
  // Stores the low `count` bytes, least significant first: a dataSize of 0x01020304 becomes 04 03
  // 02 01 at offsets 18 to 21.
  auto put = [&](size_t offset, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(18, dataSize, 4);
  put(22, nameLength, 2);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

std::string Text(const uint8_t* p, size_t n) { return std::string(p, p + n); }

TEST(ReadPayloadRecord, ReadsThePackedOffsets) {
  // dataSize at 18 and nameLength at 22; a naturally aligned layout would read
  // 20/24 and 28.
  const std::vector<uint8_t> bytes = Record("bRES", 3, 5, "a.txtxyz");
  PayloadRecord record;
  ASSERT_EQ(ReadPayloadRecord(bytes.data(), bytes.size(), &record), PayloadRecordKind::kRecord);
  EXPECT_EQ(record.nameLength, 5);
  EXPECT_EQ(record.dataSize, 3u);
  // The name points into the caller's buffer, not at a copy, so the buffer has to outlive the
  // record.
  EXPECT_EQ(record.name, bytes.data() + 24);
  EXPECT_EQ(Text(record.name, record.nameLength), "a.txt");
  EXPECT_EQ(Text(record.data, record.dataSize), "xyz");
}

TEST(ReadPayloadRecord, ReadsAnUnalignedRecordWithLargeFields) {
  // One leading byte puts the record at an odd address, so the fields at offsets 18 and 22 are
  // unaligned too.
  std::vector<uint8_t> storage(1, 0);
  const std::vector<uint8_t> bytes = Record("bRES", 0x01020304, 0x0102, "");
  storage.insert(storage.end(), bytes.begin(), bytes.end());
  // Zeros serve as the name and the data, 258 and 16909060 bytes, because a record counts as whole
  // only when all of it is present.
  storage.resize(1 + 24 + 0x0102 + 0x01020304u);
  PayloadRecord record;
  ASSERT_EQ(ReadPayloadRecord(storage.data() + 1, storage.size() - 1, &record),
            PayloadRecordKind::kRecord);
  EXPECT_EQ(record.dataSize, 0x01020304u);
  EXPECT_EQ(record.nameLength, 0x0102);
}

TEST(ReadPayloadRecord, NeverReadsVersionFlagsOrFileTime) {
  for (uint8_t fill : {0x00, 0x7F, 0xFF}) {
    SCOPED_TRACE(fill);
    const std::vector<uint8_t> bytes = Record("bRES", 2, 1, "nhi", fill);
    PayloadRecord record;
    ASSERT_EQ(ReadPayloadRecord(bytes.data(), bytes.size(), &record), PayloadRecordKind::kRecord);
    EXPECT_EQ(Text(record.name, record.nameLength), "n");
    EXPECT_EQ(Text(record.data, record.dataSize), "hi");
  }
}

// The magic decides first: without its four bytes the answer is kNotARecord, and after a match
// anything shorter than header, name and data together is kTruncated. Bytes past that total are
// allowed. In the wrapping case 24 + 0xFFFFFFFF + 2 is 25 in 32 bits, which would seem to fit the
// 27 bytes present.
TEST(ReadPayloadRecord, ClassifiesByMagicAndLength) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    PayloadRecordKind kind;
  };
  const std::vector<uint8_t> whole = Record("bRES", 2, 1, "nhi");
  const Case cases[] = {
      {"empty", {}, PayloadRecordKind::kNotARecord},
      {"three bytes of the magic", {'b', 'R', 'E'}, PayloadRecordKind::kNotARecord},
      {"upper-case magic", Record("BRES", 2, 1, "nhi"), PayloadRecordKind::kNotARecord},
      {"lower-case magic", Record("bres", 2, 1, "nhi"), PayloadRecordKind::kNotARecord},
      {"magic alone", {'b', 'R', 'E', 'S'}, PayloadRecordKind::kTruncated},
      {"one byte short of the header", std::vector<uint8_t>(whole.begin(), whole.begin() + 23),
       PayloadRecordKind::kTruncated},
      {"header only, claiming data", std::vector<uint8_t>(whole.begin(), whole.begin() + 24),
       PayloadRecordKind::kTruncated},
      {"one byte of data missing", std::vector<uint8_t>(whole.begin(), whole.end() - 1),
       PayloadRecordKind::kTruncated},
      {"name past the end", Record("bRES", 0, 0xFFFF, "abc"), PayloadRecordKind::kTruncated},
      // A sum of name and data that wraps 32 bits must not pass.
      {"data size that wraps", Record("bRES", 0xFFFFFFFF, 2, "abc"), PayloadRecordKind::kTruncated},
      {"exact", whole, PayloadRecordKind::kRecord},
      {"data size 0", Record("bRES", 0, 1, "n"), PayloadRecordKind::kRecord},
      {"name length 0", Record("bRES", 2, 0, "hi"), PayloadRecordKind::kRecord},
      {"trailing bytes", Record("bRES", 2, 1, "nhi!!"), PayloadRecordKind::kRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of exactly the case's size, so the sanitizer catches a read past
    // the end.
    std::vector<uint8_t> exact(c.bytes);
    // An empty vector's data() may or may not be null, so null is passed explicitly: null with
    // length 0 must be answered without a read.
    const uint8_t* data = exact.empty() ? nullptr : exact.data();
    PayloadRecord record;
    EXPECT_EQ(ReadPayloadRecord(data, exact.size(), &record), c.kind);
  }
}

// The longest accepted name is 259 bytes. A device name counts when it is the whole part before
// the first dot, less trailing blanks: "aux.tar.gz" and "NUL .txt" are refused, "a.con" and "xnul"
// pass. COM and LPT need exactly one digit from 1 to 9.
TEST(CheckPayloadName, RefusesEveryNameWindowsWouldNotCreateAsItIs) {
  using F = PayloadNameFault;
  struct Case {
    // A std::string because some names hold a zero byte: "..\0x" must be judged on all four bytes,
    // where a C string would end after the dots.
    std::string name;
    PayloadNameFault fault;
  };
  const Case cases[] = {
      {"BrelixUpdater.exe", F::kNone},
      {"a", F::kNone},
      {".hidden", F::kNone},
      {" leading blank.txt", F::kNone},
      {"a.b.c", F::kNone},
      {"~$-_!#%&'()+,;=@[]^`{}", F::kNone},
      {std::string(259, 'n'), F::kNone},
      {"", F::kEmpty},
      {std::string(260, 'n'), F::kTooLong},
      // Bytes: controls (the zero byte and DEL among them) and anything from 0x80 up.
      {std::string("a\0b", 3), F::kControlCharacter},
      {std::string("..\0x", 4), F::kControlCharacter},
      {"tab\there", F::kControlCharacter},
      {"\x1f", F::kControlCharacter},
      {"del\x7f", F::kControlCharacter},
      {"caf\xe9.txt", F::kNotAscii},
      {"\xff", F::kNotAscii},
      // Every reserved character, wherever it stands.
      {"<a", F::kReservedCharacter},
      {"a>", F::kReservedCharacter},
      {"c:x", F::kReservedCharacter},
      {"x:stream", F::kReservedCharacter},
      {"say\"hi\"", F::kReservedCharacter},
      {"sub/x", F::kReservedCharacter},
      {"..\\x", F::kReservedCharacter},
      {"a|b", F::kReservedCharacter},
      {"what?", F::kReservedCharacter},
      {"*.txt", F::kReservedCharacter},
      // What the platform strips at the end: "readme." would be written as "readme".
      {"readme.", F::kTrailingDotOrBlank},
      {"readme ", F::kTrailingDotOrBlank},
      {"a. .", F::kTrailingDotOrBlank},
      {".", F::kTrailingDotOrBlank},
      {"..", F::kTrailingDotOrBlank},
      {"...", F::kTrailingDotOrBlank},
      // Device names, in any case, alone, before an extension or blanks.
      {"CON", F::kDeviceName},
      {"con", F::kDeviceName},
      {"Prn.txt", F::kDeviceName},
      {"aux.tar.gz", F::kDeviceName},
      {"NUL .txt", F::kDeviceName},
      {"com1", F::kDeviceName},
      {"COM9.log", F::kDeviceName},
      {"lpt1", F::kDeviceName},
      {"Lpt9.x", F::kDeviceName},
      {"CONIN$", F::kDeviceName},
      {"conout$.txt", F::kDeviceName},
      // Near misses are plain names.
      {"COM0", F::kNone},
      {"LPT0.txt", F::kNone},
      {"COM10", F::kNone},
      {"LPT", F::kNone},
      {"CONSOLE", F::kNone},
      {"nul_.txt", F::kNone},
      {"xnul", F::kNone},
      {"a.con", F::kNone},
      {".nul", F::kNone},
      {"CONIN", F::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly sized, so that ASan sees any read past the name.
    std::vector<uint8_t> exact(c.name.begin(), c.name.end());
    const uint8_t* data = exact.empty() ? nullptr : exact.data();
    EXPECT_EQ(CheckPayloadName(data, exact.size()), c.fault);
    EXPECT_EQ(IsPayloadName(data, exact.size()), c.fault == F::kNone);
  }
}

TEST(WritePayloadHeader, WritesWhatTheReaderReads) {
  // Room for a 3-byte name and 2 bytes of data; one byte less and the read at the end would give
  // kTruncated.
  std::vector<uint8_t> bytes(kPayloadHeaderSize + 3 + 2);
  WritePayloadHeader(bytes.data(), 0x0123456789ABCDEFull, 2, 3);
  // The file time takes bytes 10 to 17, low byte first, followed by the data size 2 and the name
  // length 3. Those two differ, so swapped arguments would show.
  const uint8_t expected[24] = {'b',  'R',  'E',  'S',  1,    0,    0, 0, 0, 0, 0xEF, 0xCD,
                                0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 2, 0, 0, 0, 3,    0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24),
            std::vector<uint8_t>(expected, expected + 24));
  PayloadRecord record;
  EXPECT_EQ(ReadPayloadRecord(bytes.data(), bytes.size(), &record), PayloadRecordKind::kRecord);
}

}  // namespace
}  // namespace exestub
