// What the Authenticode digest covers: every byte of the file up to the certificate table but the
// CheckSum and the table's directory entry, whatever lies between the sections; and the layouts no
// two signers would hash alike, refused.
#include "pe/authenticode_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pe/pe_image.h"
#include "resource_image_builder.h"

namespace exestub::tool {
namespace {

using test::BuildResourceImage;
using test::CertificateEntry;
using test::EditionResources;
using test::FixtureImage;
using test::FixtureLayout;

// Writes `value` low byte first, the byte order of PE header fields. Indexing is unchecked, so all
// four bytes from `offset` on must already exist in the vector.
void Put32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The coverage of `bytes`, which must be accepted.
AuthenticodeCoverage Coverage(const std::vector<uint8_t>& bytes) {
  // A refusal fails the test but does not stop it: the function returns a value, which gtest's
  // fatal ASSERT macros do not allow. The caller then goes on with whatever was filled in.
  AuthenticodeCoverage coverage;
  std::string error;
  EXPECT_TRUE(ComputeAuthenticodeCoverage(bytes.data(), bytes.size(), &coverage, &error)) << error;
  return coverage;
}

// Every byte below the table offset is covered exactly once, but for the CheckSum and the
// directory entry; the ranges ascend, do not touch and are not empty.
void ExpectCoversAllButTheExclusions(const AuthenticodeCoverage& coverage) {
  // The expected ranges are rebuilt from the two offsets the coverage itself reports, so this
  // proves the ranges agree with those offsets, not that the offsets are right. Callers compare
  // them with the fixture where that matters.
  std::vector<DigestRange> expected;
  const uint64_t cuts[][2] = {{coverage.checksumOffset, 4}, {coverage.directoryEntryOffset, 8}};
  uint64_t at = 0;
  // Each cut closes the range before it and moves `at` past the excluded field. With a CheckSum at
  // 216 the first range is {0, 216} and the next starts at 220. The cuts must stay in file order,
  // since the subtraction is unsigned.
  for (const auto& cut : cuts) {
    expected.push_back({at, cut[0] - at});
    at = cut[0] + cut[1];
  }
  expected.push_back({at, coverage.tableOffset - at});
  // Fatal, because the loop below indexes both vectors by the same `i`. It leaves only this
  // helper, not the test that called it.
  ASSERT_EQ(coverage.ranges.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(coverage.ranges[i].offset, expected[i].offset);
    EXPECT_EQ(coverage.ranges[i].size, expected[i].size);
  }
  // The zero bytes that bring the covered length up to a multiple of 8. A table offset of 1003
  // leaves 3, so 8 - 3 = 5 are needed; at 1008 the outer `% 8` turns 8 into 0.
  EXPECT_EQ(coverage.zeroPadding, (8 - coverage.tableOffset % 8) % 8);
}

TEST(ComputeAuthenticodeCoverage, CoversTheFileUpToTheTableLessTheTwoFields) {
  struct Case {
    const char* name;
    FixtureLayout layout;
    std::vector<uint8_t> certificate;
    size_t appended;  // bytes added behind an unsigned image (trailing data, an odd length)
  };
  const Case cases[] = {
      {"unsigned", {}, {}, 0},
      {"unsigned, an odd length", {}, {}, 3},
      {"signed", {}, CertificateEntry(300), 0},
      {"a gap before .rsrc and a .reloc behind it", {0x1000, true}, CertificateEntry(300), 0},
      {"a tag block behind the blob",
       {},
       CertificateEntry(300, {'B', 'a', 'c', 't', 0, 1, 'x'}),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureImage fixture = BuildResourceImage(EditionResources(), c.certificate, c.layout);
    // Added after the image is built, so no header field accounts for these bytes. In an unsigned
    // image they still count as covered, because the coverage then ends at the end of the file.
    fixture.bytes.insert(fixture.bytes.end(), c.appended, 0xEE);
    const AuthenticodeCoverage coverage = Coverage(fixture.bytes);
    // Checked against the builder's own offset, as the helper below takes the coverage's word for
    // it.
    EXPECT_EQ(coverage.checksumOffset, fixture.checksumOffset);
    EXPECT_EQ(coverage.hasTable, !c.certificate.empty());
    // Without a certificate, `tableOffset` stands for the file's size, so one formula for the last
    // range serves signed and unsigned images alike.
    EXPECT_EQ(coverage.tableOffset,
              c.certificate.empty() ? fixture.bytes.size() : fixture.certificateOffset);
    EXPECT_EQ(coverage.bytesAfterTable, 0u);
    ExpectCoversAllButTheExclusions(coverage);
  }
}

TEST(ComputeAuthenticodeCoverage, HashesSectionsInFileOrderWhateverTheTableOrder) {
  FixtureImage fixture =
      BuildResourceImage(EditionResources(), CertificateEntry(64), {0x1000, true});
  const AuthenticodeCoverage inOrder = Coverage(fixture.bytes);
  // The first and the last section header swapped.
  const size_t first = fixture.sectionTableOffset;
  // The layout with a .reloc gives three sections, so the last header starts two header sizes
  // behind the first.
  const size_t last = first + 2 * kSectionHeaderSize;
  // Only the headers trade places; the raw data they point to stays put. Ranges built in header
  // order instead of file order would now come out differently.
  std::swap_ranges(fixture.bytes.begin() + first,
                   fixture.bytes.begin() + first + kSectionHeaderSize,
                   fixture.bytes.begin() + last);
  const AuthenticodeCoverage swapped = Coverage(fixture.bytes);
  ASSERT_EQ(swapped.ranges.size(), inOrder.ranges.size());
  for (size_t i = 0; i < swapped.ranges.size(); ++i) {
    EXPECT_EQ(swapped.ranges[i].offset, inOrder.ranges[i].offset);
    EXPECT_EQ(swapped.ranges[i].size, inOrder.ranges[i].size);
  }
}

TEST(ComputeAuthenticodeCoverage, ReportsBytesBehindTheTable) {
  FixtureImage fixture = BuildResourceImage(EditionResources(), CertificateEntry(64));
  // Must be measured before the insert below: the table ends the file as built, so its size is the
  // distance from its start to the end.
  const size_t tableSize = fixture.bytes.size() - fixture.certificateOffset;
  fixture.bytes.insert(fixture.bytes.end(), 24, 0);
  // The directory still says the table's old size: 24 bytes lie behind it.
  const AuthenticodeCoverage coverage = Coverage(fixture.bytes);
  EXPECT_EQ(coverage.tableSize, tableSize);
  EXPECT_EQ(coverage.bytesAfterTable, 24u);
  // The expected ranges stop at the table's start, so this also shows that the 24 extra bytes
  // entered no range.
  ExpectCoversAllButTheExclusions(coverage);
}

TEST(ComputeAuthenticodeCoverage, RefusesLayoutsSignersWouldHashApart) {
  const FixtureImage base = BuildResourceImage(EditionResources(), CertificateEntry(64));
  const size_t sections = base.sectionTableOffset;
  // The CheckSum lies 88 bytes behind the PE signature's start: 4 for the signature, 20 for the
  // file header and 64 into the optional header.
  const size_t peOffset = base.checksumOffset - 88;
  // 152 is 24 bytes of signature and file header, 96 bytes of PE32 optional header before the data
  // directories, and four directories of 8 bytes. That is the certificate table's entry: its
  // offset first, its size 4 bytes later.
  const size_t directory = peOffset + 152;
  struct Case {
    const char* name;
    size_t offset;  // a 32-bit field to change
    uint32_t value;
    const char* error;
  };
  // Each case spoils a single field of an otherwise accepted image. In a section header, +16 is
  // SizeOfRawData and +20 PointerToRawData; in the optional header, which starts at `peOffset +
  // 24`, +60 is SizeOfHeaders and +92 the number of data directories. The value 0xD0 is the 208
  // its message quotes.
  const Case cases[] = {
      {".rsrc starting inside .text", sections + kSectionHeaderSize + 20, 0x300,
       "section 2 (.rsrc): its raw data overlaps that of section 1 (.text)"},
      {".text starting inside the headers", sections + 20, 0x100,
       "section 1 (.text): its raw data starts inside the headers"},
      {".rsrc reaching into the table", sections + kSectionHeaderSize + 16, 0x10000,
       "section 2 (.rsrc): its raw data reaches into the certificate table"},
      {"SizeOfHeaders inside the data directories", peOffset + 24 + 60, 0xD0,
       "SizeOfHeaders (208) does not lie between"},
      {"the table inside the headers", directory, 0x100,
       "the certificate table lies inside the headers"},
      {"the table off an 8-byte boundary", directory, uint32_t(base.certificateOffset - 4),
       "the certificate table does not start on a multiple of 8"},
      {"the table reaching past the file", directory + 4, 0x10000,
       "truncated signature: the certificate table reaches past the end of the file"},
      {"four data directories", peOffset + 24 + 92, 4,
       "fewer than 5 data directories: the image has no certificate table entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that an earlier change cannot be the cause of a later
    // refusal.
    std::vector<uint8_t> bytes = base.bytes;
    Put32(&bytes, c.offset, c.value);
    AuthenticodeCoverage coverage;
    std::string error;
    EXPECT_FALSE(ComputeAuthenticodeCoverage(bytes.data(), bytes.size(), &coverage, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }

  // Without a table, a section reaching past the end of the file.
  std::vector<uint8_t> unsigned_ = BuildResourceImage(EditionResources()).bytes;
  // The same change as in the table case above, but with no table to run into the limit is the end
  // of the file, hence another message. The header offset comes from the signed image, so the
  // builder must place the section table alike in both.
  Put32(&unsigned_, sections + kSectionHeaderSize + 16, 0x10000);
  AuthenticodeCoverage coverage;
  std::string error;
  EXPECT_FALSE(ComputeAuthenticodeCoverage(unsigned_.data(), unsigned_.size(), &coverage, &error));
  EXPECT_NE(error.find("reaches past the end of the file"), std::string::npos) << error;
}

}  // namespace
}  // namespace exestub::tool
