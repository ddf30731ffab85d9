/*
 * Covers both layers of a packed payload: the container header with its compressed frame, and the
 * sequence of records found after unpacking. Header() and Record() build the input with the
 * production writers, so one test pins the header bytes literally and keeps writer and reader from
 * agreeing on a wrong layout. Damaged input is made by changing or cutting such bytes. The tests
 * also fix what a failed read leaves behind: output fields and offsets must keep their values.
 */
#include "exestub/payload/payload_container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exestub/base/edition_contract.h"

namespace exestub {
namespace {

std::vector<uint8_t> Header(uint64_t decodedSize) {
  std::vector<uint8_t> bytes(kContainerHeaderSize);
  WritePayloadContainerHeader(bytes.data(), decodedSize);
  return bytes;
}

// Header, name and data follow each other directly, with no padding or terminator. The file time
// is an arbitrary constant here, as no test in this group looks at it.
std::vector<uint8_t> Record(const std::string& name, const std::string& data) {
  std::vector<uint8_t> bytes(kPayloadHeaderSize);
  WritePayloadHeader(bytes.data(), 0x01D0000000000000ull, static_cast<uint32_t>(data.size()),
                     static_cast<uint16_t>(name.size()));
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes) {
  to->insert(to->end(), bytes.begin(), bytes.end());
}

// Four magic bytes, a 16-bit version 1, 16 bits of flags and the 64-bit decoded size, with low
// bytes first. A size of 0x0102030405060708 has eight different bytes, so a swapped order would
// show.
TEST(PayloadContainer, HeaderHasTheFixedLayout) {
  const std::vector<uint8_t> expected = {'b',  'Z',  'S',  'T',  1,    0,    0,    0,
                                         0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(Header(0x0102030405060708ull), expected);
}

TEST(PayloadContainer, ReadsTheDecodedSizeAndTheFrameToTheEnd) {
  // One byte in front, so the header starts at an odd address.
  std::vector<uint8_t> storage(1, 0xAA);
  // The size has bits set above the lower 32, so a reader that narrowed it would fail below.
  Append(&storage, Header(0xFFFFFFFF12345678ull));
  Append(&storage, {0x28, 0xB5, 0x2F, 0xFD, 0x00});
  PayloadContainer container;
  ASSERT_EQ(ReadPayloadContainer(storage.data() + 1, storage.size() - 1, &container),
            PayloadContainerKind::kContainer);
  EXPECT_EQ(container.decodedSize, 0xFFFFFFFF12345678ull);
  // The frame is a pointer into the caller's bytes, not a copy, so those bytes must outlive the
  // container.
  EXPECT_EQ(container.frame, storage.data() + 1 + kContainerHeaderSize);
  EXPECT_EQ(container.frameSize, 5u);
}

// Two kinds of refusal: kNotAContainer when the four magic bytes are missing or differ, kMalformed
// when they match but the rest is short or has an unknown version or flag. Callers can thus tell
// other data from a damaged container.
TEST(PayloadContainer, RefusesWhatItDoesNotKnow) {
  const std::vector<uint8_t> good = [] {
    // A header and one frame byte, the shortest input that gets past the length check; 16 bytes
    // without a frame are refused.
    std::vector<uint8_t> bytes = Header(1);
    bytes.push_back(0x28);
    return bytes;
  }();
  struct Case {
    const char* what;
    size_t offset;  // byte to change, or SIZE_MAX for none
    uint8_t value;
    size_t length;  // bytes given to the reader
    PayloadContainerKind expected;
  };
  const size_t none = SIZE_MAX;
  const Case cases[] = {
      {"empty", none, 0, 0, PayloadContainerKind::kNotAContainer},
      {"three magic bytes", none, 0, 3, PayloadContainerKind::kNotAContainer},
      {"record magic", 1, 'R', good.size(), PayloadContainerKind::kNotAContainer},
      {"magic in lower case", 3, 't', good.size(), PayloadContainerKind::kNotAContainer},
      {"magic alone", none, 0, 4, PayloadContainerKind::kMalformed},
      {"header cut short", none, 0, kContainerHeaderSize - 1, PayloadContainerKind::kMalformed},
      {"header and no frame", none, 0, kContainerHeaderSize, PayloadContainerKind::kMalformed},
      {"version 0", 4, 0, good.size(), PayloadContainerKind::kMalformed},
      {"version 2", 4, 2, good.size(), PayloadContainerKind::kMalformed},
      {"version high byte", 5, 1, good.size(), PayloadContainerKind::kMalformed},
      {"flag 1", 6, 1, good.size(), PayloadContainerKind::kMalformed},
      {"flag 0x8000", 7, 0x80, good.size(), PayloadContainerKind::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly `length` bytes on the heap, so ASan sees a read past them.
    std::vector<uint8_t> bytes(good.begin(), good.begin() + c.length);
    // The offset must lie below length. The rows that change a byte use the full size for that
    // reason.
    if (c.offset != none) bytes[c.offset] = c.value;
    PayloadContainer container;
    // 77 is a marker: a refused read must not write to the output, so it has to be still there
    // afterwards.
    container.decodedSize = 77;
    EXPECT_EQ(ReadPayloadContainer(bytes.data(), bytes.size(), &container), c.expected);
    EXPECT_EQ(container.decodedSize, 77u);
  }
}

// Each successful call moves offset to the start of the next record, and the end is reported when
// offset equals the size. An empty file still counts as a record.
TEST(ReadPackedRecord, WalksRecordsBackToBackToTheEnd) {
  std::vector<uint8_t> bytes;
  Append(&bytes, Record(kUpdaterName, "MZ updater"));
  Append(&bytes, Record("empty.txt", ""));
  Append(&bytes, Record("z", std::string(300, 'z')));
  std::vector<std::string> names;
  size_t offset = 0;
  PayloadRecord record;
  PackedRecordStep step;
  while ((step = ReadPackedRecord(bytes.data(), bytes.size(), &offset, &record)) ==
         PackedRecordStep::kRecord) {
    // The name has no terminator and runs straight into the data, so its length must be used.
    names.emplace_back(record.name, record.name + record.nameLength);
    if (names.size() == 1) {
      EXPECT_EQ(std::string(record.data, record.data + record.dataSize), "MZ updater");
    }
  }
  EXPECT_EQ(step, PackedRecordStep::kEnd);
  EXPECT_EQ(offset, bytes.size());
  EXPECT_EQ(names, (std::vector<std::string>{kUpdaterName, "empty.txt", "z"}));
  // The step that reports the end leaves the record alone, so it still describes "z". 300 does not
  // fit one byte, so the upper part of dataSize is read too.
  EXPECT_EQ(record.dataSize, 300u);
}

// Every tail starts where a second record would. Anything other than a complete record there is
// damage, even a single byte, and must not be mistaken for the end.
TEST(ReadPackedRecord, StopsAtBytesThatAreNotOneWholeRecord) {
  const std::vector<uint8_t> first = Record(kUpdaterName, "MZ");
  const std::vector<uint8_t> second = Record("b.dll", "0123456789");
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;  // behind the first record
  };
  const Case cases[] = {
      {"one stray byte", {0}},
      {"three bytes of magic", {'b', 'R', 'E'}},
      {"the container magic",
       {'b', 'Z', 'S', 'T', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a header cut short", std::vector<uint8_t>(second.begin(), second.begin() + 23)},
      {"data cut short", std::vector<uint8_t>(second.begin(), second.end() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = first;
    Append(&bytes, c.tail);
    size_t offset = 0;
    PayloadRecord record;
    ASSERT_EQ(ReadPackedRecord(bytes.data(), bytes.size(), &offset, &record),
              PackedRecordStep::kRecord);
    // The first read moves offset; the failing one must leave it there, so it still points at the
    // start of the damaged bytes.
    const size_t afterFirst = offset;
    EXPECT_EQ(ReadPackedRecord(bytes.data(), bytes.size(), &offset, &record),
              PackedRecordStep::kDamaged);
    EXPECT_EQ(offset, afterFirst);
  }
}

}  // namespace
}  // namespace exestub
