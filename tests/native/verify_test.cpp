/*
 * Tests the rules that decide whether a PE image carrying payload resources is a valid edition.
 * Each test builds an image in memory, lets ReadImageReport parse it into an ImageReport, then
 * hands the bytes and that report to VerifyImage, which returns fault lines; an empty list means
 * accepted. Defects enter at one of three stages: the resource list before the build, the finished
 * bytes, or the parsed report. Editing the report reaches the size limits without allocating
 * gigabytes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "edition/image_verify.h"
#include "edition/payload_limit.h"
#include "pe/pe_checksum.h"
#include "resource_image_builder.h"

namespace exestub::tool {
namespace {

using test::BuildResourceImage;
using test::EditionResources;
using test::FixtureImage;
using test::FixtureResource;
using test::Id;
using test::Named;
using test::PayloadRecordBytes;

std::vector<std::string> Faults(const FixtureImage& fixture, VerifyOptions options = {}) {
  ImageReport report;
  std::string error;
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so need
  // a void function. A failed parse is recorded here and the helper still goes on to VerifyImage.
  EXPECT_TRUE(ReadImageReport(fixture.bytes.data(), fixture.bytes.size(), &report, &error))
      << error;
  return VerifyImage(fixture.bytes.data(), report, options);
}

// An empty list gives "", so comparing the result with "" both asserts that there are no faults
// and prints every unexpected one when the test fails.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(VerifyImage, AcceptsAValidEdition) {
  EXPECT_EQ(Joined(Faults(BuildResourceImage(EditionResources()))), "");
  EXPECT_EQ(Joined(Faults(BuildResourceImage(EditionResources(), test::CertificateEntry(300)),
                          {.requireSignature = true})),
            "");
}

// The bootstrap maps its whole image twice: an image past the edition limit cannot start its
// updater, whatever part of it (icons, say) makes it that large.
TEST(VerifyImage, HoldsTheWholeImageToTheEditionLimit) {
  const FixtureImage fixture = BuildResourceImage(EditionResources());
  ImageReport report;
  std::string error;
  ASSERT_TRUE(ReadImageReport(fixture.bytes.data(), fixture.bytes.size(), &report, &error));
  // Only the report's length is raised; the buffer keeps its small size. The fault must also come
  // first in the list, since the check below looks at faults[0].
  report.length = kMaxEditionBytes + 1;
  const std::vector<std::string> faults = VerifyImage(fixture.bytes.data(), report, {});
  ASSERT_FALSE(faults.empty());
  EXPECT_NE(faults[0].find("an edition's image holds at most"), std::string::npos) << faults[0];
}

// The defaults meet the rules on language (0) and code page (1252), so a case built on this helper
// fails only for the id, name or data it passes.
FixtureResource Record(uint16_t id, const std::string& name, const std::string& data = "x") {
  return {Id(kRtRcdata), Id(id), 0, PayloadRecordBytes(name, data), 1252};
}

TEST(VerifyImage, FindsEachFaultOfTheResources) {
  using Resources = std::vector<FixtureResource>;
  struct Case {
    const char* fault;  // a part of the one expected fault line
    std::function<void(Resources&)> change;
  };
  // The cases rely on the order of EditionResources: r[0] to r[2] are the payload records 1000 to
  // 1002, with the updater at r[0] and page.html at r[1], and r[3] is string block 459. A resource
  // block holds 16 strings, so 7330 / 16 = 458 remainder 2 puts string 7330 in block 459, slot 2,
  // and 7331 in slot 3. Reordering that list breaks these indices.
  const Case cases[] = {
      {"RT_RCDATA 1001: code page 0, not 1252", [](Resources& r) { r[1].codePage = 0; }},
      {"RT_RCDATA 1001 language 1033: not in language 0",
       [](Resources& r) { r[1].language = 1033; }},
      {"RT_RCDATA 1003: identifiers do not run from 1000 without gaps (expected 1002)",
       [](Resources& r) { r[2].name = Id(1003); }},
      {"RT_RCDATA \"EXTRA\": has a name",
       [](Resources& r) {
         // The id 0 is a placeholder; the next line replaces it with a string name.
         r.push_back(Record(0, "extra.txt"));
         r.back().name = Named(u"EXTRA");
       }},
      {"RT_RCDATA 1003: not a payload record",
       [](Resources& r) {
         r.push_back({Id(kRtRcdata), Id(1003), 0, {'B', 'R', 'E', 'S'}, 1252});
       }},
      {"RT_RCDATA 1002: payload record shorter than its header",
       [](Resources& r) { r[2].data.resize(20); }},
      {"RT_RCDATA 1002: payload record shorter than its header",
       [](Resources& r) { r[2].data[18] = 1; }},  // dataSize 1 with no data byte
      {"RT_RCDATA 1001: resource size 47, but header, name and data make 46",
       [](Resources& r) {
         // The data here is 14 bytes: the 13 of "<html></html>" and an x. With the 9-byte name and
         // a 24-byte header the resource has 47 bytes, while the declared size set below accounts
         // for 24 + 9 + 13 = 46.
         r[1].data = PayloadRecordBytes("page.html", "<html></html>x");
         r[1].data[18] = 13;  // one byte behind data
       }},
      {"RT_RCDATA 1001: its name \"\" is empty", [](Resources& r) { r[1] = Record(1001, ""); }},
      {"a\" is longer than 259 bytes",
       [](Resources& r) { r[1] = Record(1001, std::string(260, 'a')); }},
      {"RT_RCDATA 1001: its name \"..\\x5cevil.exe\" holds a character that Windows reserves",
       [](Resources& r) { r[1] = Record(1001, "..\\evil.exe"); }},
      {"RT_RCDATA 1001: its name \"..\" ends in a dot or a blank",
       [](Resources& r) { r[1] = Record(1001, ".."); }},
      {"RT_RCDATA 1001: its name \"C:x\" holds a character that Windows reserves",
       [](Resources& r) { r[1] = Record(1001, "C:x"); }},
      {"RT_RCDATA 1001: its name \"a\\x00b\" holds a control character",
       [](Resources& r) { r[1] = Record(1001, std::string("a\0b", 3)); }},
      {"RT_RCDATA 1001: its name \"caf\\xe9.txt\" holds a byte outside printable 7-bit ASCII",
       [](Resources& r) { r[1] = Record(1001, "caf\xe9.txt"); }},
      // Windows writes "readme" for "readme.": the shell cannot delete it then under a long temp
      // path, and the run's own cleanup does not know that name.
      {"RT_RCDATA 1001: its name \"readme.\" ends in a dot or a blank, which Windows strips",
       [](Resources& r) { r[1] = Record(1001, "readme."); }},
      {"RT_RCDATA 1001: its name \"AUX.html\" is a Windows device name",
       [](Resources& r) { r[1] = Record(1001, "AUX.html"); }},
      {"RT_RCDATA 1001: version 2, not 1",
       [](Resources& r) { r[1].data = PayloadRecordBytes("page.html", "x", 0, 2); }},
      {"RT_RCDATA 1001: flags 1, not 0",
       [](Resources& r) { r[1].data = PayloadRecordBytes("page.html", "x", 0, 1, 1); }},
      {"RT_RCDATA 1002: name \"PAGE.HTML\" already used by RT_RCDATA 1001",
       [](Resources& r) { r[2] = Record(1002, "PAGE.HTML"); }},
      {"no record named BrelixUpdater.exe", [](Resources& r) { r[0] = Record(1000, "setup.exe"); }},
      {"more than one record named BrelixUpdater.exe",
       [](Resources& r) { r.push_back(Record(1003, "BrelixUpdater.exe")); }},
      {"no payload records", [](Resources& r) { r.erase(r.begin(), r.begin() + 3); }},
      {"no RT_STRING block 459 in language 0", [](Resources& r) { r[3].language = 1036; }},
      {"string 7331: empty",
       [](Resources& r) {
         // Slot 3 is left out, so the caption is present and only the message is empty.
         r[3].data = test::StringBlock({{2, u"Caption"}});
       }},
      {"string 7330: the string block ends before it",
       [](Resources& r) {
         // Slot 0 has length 1 and the text "a", which uses up all four bytes; the block ends
         // before slot 2 can be reached.
         r[3].data = {1, 0, 'a', 0};
       }},
      {"string 7331: the message has %1 without a format",
       [](Resources& r) {
         // In FormatMessage syntax a bare %1 means %1!s!, a string pointer, so this case and the
         // next are two spellings of the same insert.
         r[3].data = test::StringBlock({{2, u"Caption"}, {3, u"Message %1"}});
       }},
      {"string 7331: the message has %1!s!",
       [](Resources& r) {
         r[3].data = test::StringBlock({{2, u"Caption"}, {3, u"Message %1!s!"}});
       }},
      {"string 7331: the message has the insert %2",
       [](Resources& r) {
         r[3].data = test::StringBlock({{2, u"Caption"}, {3, u"Message %2!x!"}});
       }},
      {"string 7330: the caption is 256 UTF-16 units long",
       [](Resources& r) {
         r[3].data = test::StringBlock({{2, std::u16string(256, u'c')}, {3, u"%1!x!"}});
       }},
      {"RT_STRING 459 language 1033: the report's strings must be neutral only",
       [](Resources& r) {
         // The neutral block stays at r[3], so the extra language alone causes the fault, unlike
         // the case above that moves the only block to 1036. push_back may take an element of its
         // own vector, even when it reallocates.
         r.push_back(r[3]);
         r.back().language = 1033;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A fresh list for each case keeps one change from leaking into the next.
    Resources resources = EditionResources();
    c.change(resources);
    const std::vector<std::string> faults = Faults(BuildResourceImage(resources));
    const std::string all = Joined(faults);
    // A substring search over all lines, so a change may cause further faults without failing its
    // case.
    EXPECT_NE(all.find(c.fault), std::string::npos) << all;
  }
}

// An editor such as UpdateResource can leave the resource section's SizeOfRawData short of its
// last bytes; the loader maps the raw data by whole 512-byte sectors, so the bootstrap reads every
// record all the same, and so do the tools.
TEST(VerifyImage, ReadsRecordsPastARawSizeThatStopsInsideTheLastSector) {
  FixtureImage fixture = BuildResourceImage(EditionResources());
  uint8_t* bytes = fixture.bytes.data();
  // Section headers are 40 bytes long, so this is the second one; VirtualSize is at offset 8 in it
  // and SizeOfRawData at 16.
  const size_t header = fixture.sectionTableOffset + 40;  // .rsrc
  const uint32_t virtualSize = ReadLe32(bytes + header + 8);
  // One byte into the last sector the data reaches: every record ending in it lies past the cut.
  const uint32_t cut = ((virtualSize - 1) & ~uint32_t{0x1FF}) + 1;
  WriteLe32(bytes + header + 16, cut);
  // The header has just changed, so CheckSum must be computed again, after the write above;
  // otherwise the final check would report a stale checksum.
  WriteLe32(bytes + fixture.checksumOffset,
            ComputePeChecksum(bytes, fixture.bytes.size(), fixture.checksumOffset));

  ImageReport report;
  std::string error;
  ASSERT_TRUE(ReadImageReport(bytes, fixture.bytes.size(), &report, &error)) << error;
  size_t pastTheCut = 0;
  for (const ResourceInfo& info : report.resources) {
    EXPECT_TRUE(info.entry.dataInFile) << KeyText(info.entry.name);
    if (info.entry.dataOffset + info.entry.size > fixture.resourceOffset + cut) ++pastTheCut;
  }
  EXPECT_GT(pastTheCut, 0u);  // the cut does leave data behind it
  EXPECT_EQ(Joined(VerifyImage(bytes, report, {})), "");
}

// The payload limit counts the declared sizes: an edition whose records would take more address
// space than the bootstrap has is refused, here one byte above the limit.
TEST(VerifyImage, RefusesAPayloadAboveTheLimit) {
  const FixtureImage fixture = BuildResourceImage(EditionResources());
  ImageReport report;
  std::string error;
  ASSERT_TRUE(ReadImageReport(fixture.bytes.data(), fixture.bytes.size(), &report, &error));
  uint64_t declared = 0;
  ResourceInfo* last = nullptr;
  // Iterates by non-const reference because last must point into the report itself for the edit
  // below to count.
  for (ResourceInfo& info : report.resources) {
    if (!IsId(info.entry.type, kRtRcdata)) continue;
    declared += info.entry.size;
    last = &info;
  }
  ASSERT_NE(last, nullptr);
  // Accepted before the edit, so the fault that follows comes from the enlarged size alone.
  EXPECT_EQ(Joined(VerifyImage(fixture.bytes.data(), report, {})), "");
  // Brings the sum to exactly kMaxPayloadBytes + 1 whatever the fixture's records add up to.
  last->entry.size += static_cast<uint32_t>(kMaxPayloadBytes - declared + 1);
  EXPECT_NE(Joined(VerifyImage(fixture.bytes.data(), report, {}))
                .find("the payload is 1610612737 bytes; an edition carries at most 1610612736"),
            std::string::npos);
}

TEST(VerifyImage, FindsAStaleChecksumAndAMissingSignature) {
  FixtureImage fixture = BuildResourceImage(EditionResources());
  // Flips one bit of the stored CheckSum. The sum does not cover its own field, so the computed
  // value stays the same and only the comparison fails.
  fixture.bytes[fixture.checksumOffset] ^= 1;
  const std::vector<std::string> faults = Faults(fixture, {.requireSignature = true});
  // Fatal, because the lines below index both entries. They also fix the order: checksum first,
  // then signature.
  ASSERT_EQ(faults.size(), 2u) << Joined(faults);
  EXPECT_EQ(faults[0].rfind("CheckSum 0x", 0), 0u) << faults[0];
  EXPECT_EQ(faults[1], "no certificate table (the image is not signed)");

  FixtureImage signedFixture = BuildResourceImage(EditionResources(), test::CertificateEntry(300));
  // The certificate table still declares its full length, so its end now lies 8 bytes past the
  // buffer.
  signedFixture.bytes.resize(signedFixture.bytes.size() - 8);  // the blob's last bytes cut off
  EXPECT_NE(Joined(Faults(signedFixture, {.requireSignature = true}))
                .find("the signature blob reaches past the end of the file"),
            std::string::npos);
}

}  // namespace
}  // namespace exestub::tool
