/*
 * Builds small resource images in memory, reads them back with ReadImageReport and compares the
 * report's fields with values worked out by hand. The report is then passed to FormatReportText or
 * FormatReportJson, and the tests look for exact pieces of the output. Each image starts from
 * EditionResources(), and tests reach into that list by index, so the order of its entries matters
 * here. Changes to the resources go in before BuildResourceImage, while tag blocks and truncation
 * are applied to the finished bytes afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/report_format.h"
#include "cli/report_json.h"
#include "cli/report_text.h"
#include "edition/image_report.h"
#include "resource_image_builder.h"

namespace exestub::tool {
namespace {

using test::BuildResourceImage;
using test::CertificateEntry;
using test::EditionResources;
using test::FixtureImage;
using test::Id;

// Uses EXPECT_TRUE because the ASSERT macros cannot stand in a function that returns a value.
// After a failed read the test is marked failed but still goes on with whatever the report holds.
ImageReport Report(const std::vector<uint8_t>& bytes) {
  ImageReport report;
  std::string error;
  EXPECT_TRUE(ReadImageReport(bytes.data(), bytes.size(), &report, &error)) << error;
  return report;
}

// Builds the four letters, a 16-bit text length with the high byte first, then the text with no
// terminator. "abc" gives 'B' 'a' 'c' 't' 0 3 'a' 'b' 'c', which is 9 bytes.
std::vector<uint8_t> TagBlock(const std::string& text) {
  // Sized once and filled: GCC 12 warns, wrongly, of an insert behind a braced list.
  std::vector<uint8_t> block(6 + text.size());
  // The length has two bytes, so a text must stay below 65536 bytes or the casts drop its upper
  // bits.
  const uint8_t head[6] = {'B', 'a', 'c', 't', uint8_t(text.size() >> 8), uint8_t(text.size())};
  std::copy(head, head + 6, block.begin());
  std::copy(text.begin(), text.end(), block.begin() + 6);
  return block;
}

// A file time counts 100 ns steps from the start of 1601, so 116444736000000000 is the 11644473600
// seconds up to 1970. The other rows cover a leap day, the day after February in a year divisible
// by 400, the last four-digit year, and the largest input, whose year needs five digits.
TEST(FileTimeText, GivesTheUtcDate) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "1601-01-01T00:00:00Z"},
      {116444736000000000ull, "1970-01-01T00:00:00Z"},
      {133444736000000000ull, "2023-11-14T22:13:20Z"},
      {133537247990000000ull, "2024-02-29T23:59:59Z"},
      {125964287990000000ull, "2000-03-01T23:59:59Z"},
      {2650467743990000000ull, "9999-12-31T23:59:59Z"},
      {UINT64_MAX, "60056-05-28T05:36:10Z"},
  };
  for (const auto& [fileTime, text] : cases) EXPECT_EQ(FileTimeText(fileTime), text) << fileTime;
}

// Adds two RCDATA entries that are no whole records: 1003 has other leading bytes, and 1004 has
// the record magic but ends one byte later. Both must stay in the list of resources without being
// counted as records.
TEST(ReadImageReport, SeparatesRecordsFromOtherResources) {
  std::vector<test::FixtureResource> resources = EditionResources();
  resources.push_back({Id(kRtRcdata), Id(1003), 0, {'n', 'o', 'p', 'e'}, 0});
  resources.push_back({Id(kRtRcdata), Id(1004), 0, {'b', 'R', 'E', 'S', 0}, 0});  // truncated
  const FixtureImage fixture = BuildResourceImage(resources);
  const ImageReport report = Report(fixture.bytes);
  EXPECT_EQ(report.computedChecksum, report.pe.checksum);
  EXPECT_FALSE(report.certificate.has_value());

  std::vector<std::string> records;
  for (const ResourceInfo& info : report.resources) {
    // The name is read for whole records alone; the comparison below also fixes the order in which
    // the report lists them.
    if (info.recordKind == PayloadRecordKind::kRecord) records.push_back(info.record.name);
    if (IsId(info.entry.name, 1000)) {
      EXPECT_EQ(info.record.fileTime, 133444736000000000ull);
      EXPECT_EQ(info.record.dataSize, 10u);
      EXPECT_EQ(info.record.version, 1u);
      // dataOffset counts from the start of the image file, not from the resource, so it indexes
      // the fixture's bytes directly. The 10 bytes are the length of "MZ updater".
      EXPECT_EQ(std::string(fixture.bytes.begin() + info.record.dataOffset,
                            fixture.bytes.begin() + info.record.dataOffset + 10),
                "MZ updater");
    }
    if (IsId(info.entry.name, 1004)) {
      EXPECT_EQ(info.recordKind, PayloadRecordKind::kTruncated);
    }
  }
  EXPECT_EQ(records, (std::vector<std::string>{"BrelixUpdater.exe", "page.html", "empty.gif"}));

  const std::string text = FormatReportText("a.exe", report);
  EXPECT_NE(
      text.find("1000   \"BrelixUpdater.exe\"  dataSize 10        fileTime 2023-11-14T22:13:20Z"),
      std::string::npos)
      << text;
  // 1003 holds the four bytes of "nope", hence size 4 in the expected line.
  EXPECT_NE(text.find("RT_RCDATA 1003  language 0  codepage 0  size 4  (not a payload record)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("certificate table: none"), std::string::npos);
}

// The four entries differ in what follows the blob inside the table. Zero bytes up to the 8-byte
// boundary pass the padding check; a non-zero byte there, or a tag block counted as part of the
// entry, makes it reject.
TEST(ReadImageReport, MeasuresTheBlobAndWhatLiesBehindIt) {
  // L = 300: the blob ends at C + 312, on an 8-byte boundary; L = 301 ends at C + 313, padded to
  // C + 320.
  struct Case {
    const char* what;
    std::vector<uint8_t> certificate;
    uint64_t blobLength;
    uint64_t bytesBehindBlob;
    bool rejects;
    uint64_t bytesAfterTable;
  };
  // A blob of 300 leaves no padding, so the tag block starts right at C + 312 and its 9 bytes are
  // what bytesBehindBlob must give.
  std::vector<uint8_t> tagInsideEntry = CertificateEntry(300, TagBlock("abc"));
  // dwLength is stored low byte first. The entry is 312 + 9 = 321 bytes, 0x141, so the two bytes
  // become 0x41 and 0x01. Its upper two bytes stay as they were, which limits this to entries
  // below 65536 bytes.
  tagInsideEntry[0] = uint8_t(tagInsideEntry.size());  // dwLength covers the tag block
  tagInsideEntry[1] = uint8_t(tagInsideEntry.size() >> 8);
  std::vector<uint8_t> dirtyPadding = CertificateEntry(301);
  // The last of the 7 padding bytes is changed, so a check that looked at the first ones alone
  // would miss it.
  dirtyPadding.back() = 1;
  const Case cases[] = {
      {"blob alone", CertificateEntry(300), 300, 0, false, 0},
      {"zero padding to 8 bytes", CertificateEntry(301), 301, 7, false, 0},
      {"padding with a non-zero byte", dirtyPadding, 301, 7, true, 0},
      {"tag block inside the entry", tagInsideEntry, 300, 9, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FixtureImage fixture = BuildResourceImage(EditionResources(), c.certificate);
    const ImageReport report = Report(fixture.bytes);
    // ASSERT leaves the whole test here, since the next line dereferences the optional.
    ASSERT_TRUE(report.certificate.has_value());
    const CertificateInfo& info = *report.certificate;
    EXPECT_EQ(info.offset, fixture.certificateOffset);
    EXPECT_EQ(info.directorySize, c.certificate.size());
    EXPECT_TRUE(info.headerInFile);
    EXPECT_TRUE(info.blobIsSequence);
    EXPECT_EQ(info.revision, 0x200);
    EXPECT_EQ(info.blobLength, c.blobLength);
    // The 12 bytes are the 8-byte certificate header and the 4-byte head of the DER sequence.
    // blobLength leaves both out: for 300 the end is the table's offset + 312.
    EXPECT_EQ(info.blobEnd, fixture.certificateOffset + 12 + c.blobLength);
    EXPECT_EQ(info.bytesBehindBlob, c.bytesBehindBlob);
    EXPECT_EQ(info.paddingCheckRejects, c.rejects);
    EXPECT_EQ(info.bytesAfterTable, c.bytesAfterTable);
  }
}

// Appends the tag after the table is complete, so its bytes count as bytesAfterTable and the
// padding check does not reject them. A text with a blank is still reported, with accepted false,
// and an empty text is a valid tag and not a missing one.
TEST(ReadImageReport, ReadsTheTagWhereTheBootstrapLooks) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {{"campaign=7", true}, {"", true}, {"two words", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The tag block behind the blob, with dwLength and Size left as the signer wrote them.
    FixtureImage fixture = BuildResourceImage(EditionResources(), CertificateEntry(300));
    const std::vector<uint8_t> block = TagBlock(c.text);
    fixture.bytes.insert(fixture.bytes.end(), block.begin(), block.end());
    const ImageReport report = Report(fixture.bytes);
    ASSERT_TRUE(report.certificate.has_value());
    ASSERT_TRUE(report.certificate->tag.has_value());
    EXPECT_EQ(report.certificate->tag->text, c.text);
    EXPECT_EQ(report.certificate->tag->accepted, c.accepted);
    // For "campaign=7" this is 6 + 10 = 16 bytes.
    EXPECT_EQ(report.certificate->bytesAfterTable, block.size());
    EXPECT_FALSE(report.certificate->paddingCheckRejects);
  }
}

TEST(ReadImageReport, ReportsACertificateTableBeyondTheFile) {
  FixtureImage fixture = BuildResourceImage(EditionResources(), CertificateEntry(300));
  // Leaves 11 bytes of the table, one short of the 12 in front of the blob's contents, while the
  // directory still names the full size. The read as a whole must succeed all the same.
  fixture.bytes.resize(fixture.certificateOffset + 11);
  const ImageReport report = Report(fixture.bytes);
  ASSERT_TRUE(report.certificate.has_value());
  EXPECT_FALSE(report.certificate->headerInFile);
  EXPECT_FALSE(report.certificate->tag.has_value());
}

// Runs three images from one list of resources: complete, cut within the message, and in another
// language. Caption and message are separate optionals inside an optional, so a half-readable
// block can still give its caption.
TEST(ReadImageReport, GivesTheFailureReportsStringsAsTheBootstrapLoadsThem) {
  using test::FixtureResource;
  std::vector<FixtureResource> resources = test::EditionResources();
  const ImageReport whole = Report(BuildResourceImage(resources).bytes);
  ASSERT_TRUE(whole.reportStrings);
  EXPECT_EQ(whole.reportStrings->caption, u"Caption");
  EXPECT_EQ(whole.reportStrings->message, u"Message 0x%1!x!");
  EXPECT_NE(
      FormatReportJson("a.exe", whole)
          .find("\"reportStrings\":{\"caption\":\"Caption\",\"message\":\"Message 0x%1!x!\"}"),
      std::string::npos);

  // A block that ends inside string 7331 gives the caption alone; another language gives none.
  std::vector<uint8_t>& block = resources[3].data;
  // Each string is a 16-bit count followed by that many 16-bit units. Two empty strings take 4
  // bytes, "Caption" 2 + 14, and the message its count plus 4 bytes, 26 in all.
  block.resize(4 + (2 + 2 * 7) + 2 + 4);  // 7328, 7329, "Caption", then 2 of 15 units
  const ImageReport cut = Report(BuildResourceImage(resources).bytes);
  ASSERT_TRUE(cut.reportStrings);
  EXPECT_EQ(cut.reportStrings->caption, u"Caption");
  EXPECT_FALSE(cut.reportStrings->message);
  // The block is still cut, but the step before showed that it gives a caption in that state, so
  // the missing strings come from the language alone.
  resources[3].language = 1036;
  EXPECT_FALSE(Report(BuildResourceImage(resources).bytes).reportStrings);
}

TEST(FormatReportJson, EscapesNamesAndTexts) {
  std::vector<test::FixtureResource> resources = EditionResources();
  resources[1].data = test::PayloadRecordBytes("q\"\\\x01\xe9.txt", "x");
  FixtureImage fixture = BuildResourceImage(resources, CertificateEntry(300));
  const std::vector<uint8_t> block = TagBlock("a\"b");
  fixture.bytes.insert(fixture.bytes.end(), block.begin(), block.end());
  const std::string json = FormatReportJson("dir/\"x\".exe", Report(fixture.bytes));
  EXPECT_NE(json.find("\"path\":\"dir/\\\"x\\\".exe\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"recordName\":\"q\\\"\\\\\\u0001\\u00e9.txt\""), std::string::npos) << json;
  // length counts the 3 bytes of the tag itself, not the 4 characters of its escaped form.
  EXPECT_NE(json.find("\"tag\":{\"text\":\"a\\\"b\",\"length\":3,\"accepted\":false}"),
            std::string::npos)
      << json;
}

// Each of the 259 bytes is printed as four characters, so the name grows to 1036. Searching with
// both quotes shows that neither end was cut.
TEST(FormatReportText, KeepsTheLongestNameWhole) {
  std::vector<test::FixtureResource> resources = EditionResources();
  resources[1].data = test::PayloadRecordBytes(std::string(259, '\x01'), "x");
  const FixtureImage fixture = BuildResourceImage(resources);
  std::string escaped;
  for (int i = 0; i < 259; ++i) escaped += "\\x01";
  EXPECT_NE(FormatReportText("a.exe", Report(fixture.bytes)).find("\"" + escaped + "\""),
            std::string::npos);
}

TEST(ReadImageReport, RefusesWhatIsNoPeImage) {
  // No bytes at all, a page of zeros without the MZ signature, and a file that ends right after
  // the signature. Each must fail with a message, without reading past the given size.
  const std::vector<uint8_t> cases[] = {{}, std::vector<uint8_t>(4096, 0), {'M', 'Z'}};
  for (const auto& bytes : cases) {
    ImageReport report;
    std::string error;
    EXPECT_FALSE(ReadImageReport(bytes.data(), bytes.size(), &report, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace exestub::tool
