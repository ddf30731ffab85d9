// A compressed edition as the tools read it: its container checked by verify, listed by inspect and
// written by extract, on images built in memory around frames libzstd makes.
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>

#include "cli/report_json.h"
#include "cli/report_text.h"
#include "edition/image_verify.h"
#include "edition/payload_limit.h"
#include "edition/record_extraction.h"
#include "exestub/payload/payload_container.h"
#include "resource_image_builder.h"

namespace exestub::tool {
namespace {

using test::BuildResourceImage;
using test::FixtureResource;
using test::Id;
using test::PayloadRecordBytes;

using Bytes = std::vector<uint8_t>;

// `records` back to back in one frame: at level 3, with the content size and checksum unless
// told otherwise.
Bytes Frame(const Bytes& records, bool checksum = true, bool contentSize = true) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, contentSize);
  // The bound covers the worst case for input of this size, so one call with ZSTD_e_end has room
  // for the whole frame and no loop is needed.
  Bytes frame(ZSTD_compressBound(records.size()));
  ZSTD_inBuffer in = {records.data(), records.size(), 0};
  ZSTD_outBuffer out = {frame.data(), frame.size(), 0};
  // Streamed without a pledged size, a frame states no content size.
  if (contentSize) ZSTD_CCtx_setPledgedSrcSize(context, records.size());
  EXPECT_EQ(ZSTD_compressStream2(context, &out, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(context);
  // Cuts off the unused part of the bound. Left in place, it would count as bytes that follow the
  // frame, which verify refuses.
  frame.resize(out.pos);
  return frame;
}

// Puts the header in front of the frame and writes decodedSize as given, without a look into the
// frame. The fault cases need that: one states records.size() + 1 over a frame that holds
// records.size() bytes.
Bytes Container(uint64_t decodedSize, const Bytes& frame) {
  Bytes bytes(kContainerHeaderSize);
  WritePayloadContainerHeader(bytes.data(), decodedSize);
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

// One fixed file time for each record keeps the text of inspect predictable: 133444736000000000
// units of 100 ns are 13344473600 seconds since 1601, which is 1700000000 in Unix time.
Bytes Records(const std::vector<std::pair<std::string, std::string>>& files) {
  Bytes bytes;
  for (const auto& [name, data] : files) {
    const Bytes record = PayloadRecordBytes(name, data, 133444736000000000ull);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

// The updater stands first because verify wants it as the container's first record. The run of
// 3000 equal letters makes the frame far smaller than the records, so that the ratio begins with
// "0.", and the empty file covers a record with no data.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"BrelixUpdater.exe", "MZ updater"},
    {"page.html", std::string(3000, 'p') + "</html>"},
    {"empty.gif", ""},
};

// A compressed edition: the container as RT_RCDATA 1000, the strings and the icon group.
std::vector<FixtureResource> Edition(const Bytes& container) {
  // The container has to stay the first element, since the tests reach it as r[0] and
  // GoodEdition()[0].
  return {
      {Id(kRtRcdata), Id(1000), 0, container, 1252},
      {Id(6), Id(459), 0, test::StringBlock({{2, u"Caption"}, {3, u"Message 0x%1!x!"}}), 0},
      {Id(14), Id(25491), 0, {0, 0, 1, 0, 0, 0}, 0},
  };
}

// The size in the header and the frame come from the same records, so they agree. Each call builds
// the same bytes anew.
std::vector<FixtureResource> GoodEdition() {
  const Bytes records = Records(kFiles);
  return Edition(Container(records.size(), Frame(records)));
}

struct Read {
  test::FixtureImage image;
  ImageReport report;
};

// A container fault must not fail the read: it is for VerifyImage and PlanExtraction to report it
// from what was read.
Read ReadEdition(const std::vector<FixtureResource>& resources) {
  Read read{BuildResourceImage(resources), {}};
  std::string error;
  EXPECT_TRUE(
      ReadImageReport(read.image.bytes.data(), read.image.bytes.size(), &read.report, &error))
      << error;
  return read;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(CompressedEdition, PassesVerifyAndExtractsEveryFile) {
  const Read read = ReadEdition(GoodEdition());
  ASSERT_TRUE(read.report.container);
  EXPECT_EQ(Joined(VerifyImage(read.image.bytes.data(), read.report, {})), "");

  std::vector<PlannedFile> files;
  std::string error;
  ASSERT_TRUE(PlanExtraction(read.report, &files, &error)) << error;
  ASSERT_EQ(files.size(), kFiles.size());
  // The offsets of the plan count from this pointer and not from the image: the 3007 bytes of
  // page.html stand in the image only in compressed form.
  const uint8_t* bytes = PlannedBytes(read.image.bytes.data(), read.report);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].name, kFiles[i].first);
    EXPECT_EQ(
        std::string(bytes + files[i].dataOffset, bytes + files[i].dataOffset + files[i].dataSize),
        kFiles[i].second);
  }
}

TEST(CompressedEdition, InspectShowsTheContainerAndItsRecords) {
  const Read read = ReadEdition(GoodEdition());
  const ContainerReport& c = *read.report.container;
  const std::string text = FormatReportText("setup.exe", read.report);
  const std::string expected = "payload container: RT_RCDATA 1000  language 0  codepage 1252\n" +
                               std::string("  compressed ") + std::to_string(c.entry.size) +
                               " bytes, decoded " + std::to_string(Records(kFiles).size()) +
                               " bytes (ratio 0.";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_NE(text.find(": decodes and matches\npayload records (in the container):\n"
                      "  1      \"BrelixUpdater.exe\"  dataSize 10        fileTime "
                      "2023-11-14T22:13:20Z\n"
                      "  2      \"page.html\"          dataSize 3007 "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  RT_RCDATA 1000  language 0  codepage 1252  size " +
                      std::to_string(c.entry.size) + "  (the compressed payload's container)"),
            std::string::npos)
      << text;
  // The checksum shown is the frame's last four bytes.
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "0x%08x", c.checksum);
  // Built again instead of being cut from the image; the same records and settings give the same
  // frame, so its tail can be held against the checksum in the report.
  const Bytes container = GoodEdition()[0].data;
  // The checksum is stored lowest byte first: the bytes 78 56 34 12 would give 0x12345678.
  EXPECT_EQ(c.checksum, uint32_t(container[container.size() - 4]) |
                            uint32_t(container[container.size() - 3]) << 8 |
                            uint32_t(container[container.size() - 2]) << 16 |
                            uint32_t(container[container.size() - 1]) << 24);
  EXPECT_NE(text.find(std::string("checksum ") + checksum), std::string::npos) << text;

  // The numbers expected here come from the report itself, so this tests only the order and form
  // of the fields. The checksum is decimal here but hexadecimal in the text.
  const std::string json = FormatReportJson("setup.exe", read.report);
  EXPECT_NE(json.find(",\"header\":true,\"decodedSize\":" + std::to_string(c.decodedSize) +
                      ",\"frameSize\":" + std::to_string(c.frameSize) + ",\"checksum\":" +
                      std::to_string(c.checksum) + ",\"decodes\":true,\"fault\":\"\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"records\":[{\"index\":1,\"recordName\":\"BrelixUpdater.exe\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"index\":3,\"recordName\":\"empty.gif\",\"nameLength\":9,"
                      "\"dataSize\":0,"),
            std::string::npos)
      << json;
}

// Each case spoils one thing in a good edition. VerifyImage must name it in its first fault, while
// PlanExtraction gives up only where the container or frame breaks its format, the decoded size is
// over the limit, the bytes are not whole records or a name is not allowed. A wrong order, a
// repeated name or a wrong code page still extracts.
TEST(CompressedEdition, VerifyAndExtractRefuseEachFault) {
  using Resources = std::vector<FixtureResource>;
  const Bytes records = Records(kFiles);
  const Bytes frame = Frame(records);
  const auto withContainer = [](Bytes container) {
    return [container](Resources& r) { r[0].data = container; };
  };
  // Header and frame are both made from the changed bytes, so the container itself is sound and
  // only the records in it can be at fault.
  const auto withRecords = [&](const Bytes& decoded) {
    return withContainer(Container(decoded.size(), Frame(decoded)));
  };
  struct Case {
    std::string fault;  // a part of the first fault line
    std::function<void(Resources&)> change;
    bool extracts;  // extract still writes the files (the fault is in the image around them)
  };
  Bytes flipped = Container(records.size(), frame);
  // Flips one bit in the middle of the frame. Which error the decoder meets depends on where that
  // lands, so the case expects no more than "the frame".
  flipped[kContainerHeaderSize + frame.size() / 2] ^= 0x40;
  Bytes badChecksum = Container(records.size(), frame);
  badChecksum.back() ^= 1;
  Bytes flagged = Container(records.size(), frame);
  flagged[6] = 1;
  Bytes twoFrames = Container(records.size(), frame);
  // libzstd's one-shot decoder accepts frames in a row, so a second one must be refused by a check
  // of its own; the fault counts its frame.size() bytes.
  twoFrames.insert(twoFrames.end(), frame.begin(), frame.end());
  const Bytes withTrailer = [&] {
    Bytes b = records;
    b.push_back(0);
    return b;
  }();
  // The last row claims kMaxPayloadBytes + 1 over a small frame that states another size. The
  // limit must therefore be reported ahead of the mismatch between the two sizes.
  const Case cases[] = {
      {"RT_RCDATA 1000: the frame", withContainer(flipped), false},
      {"RT_RCDATA 1000: the frame does not decode", withContainer(badChecksum), false},
      {"RT_RCDATA 1000: the frame is damaged",
       withContainer(Container(records.size(), Bytes(frame.begin(), frame.end() - 1))), false},
      {"RT_RCDATA 1000: the frame's content size is " + std::to_string(records.size()) +
           ", the container says " + std::to_string(records.size() + 1),
       withContainer(Container(records.size() + 1, frame)), false},
      {"RT_RCDATA 1000: the container header", withContainer(flagged), false},
      {"RT_RCDATA 1000: the frame carries no checksum",
       withContainer(Container(records.size(), Frame(records, false))), false},
      {"RT_RCDATA 1000: the frame states no content size",
       withContainer(Container(records.size(), Frame(records, true, false))), false},
      {"RT_RCDATA 1000: " + std::to_string(frame.size()) + " bytes follow the frame",
       withContainer(twoFrames), false},
      {"RT_RCDATA 1000: the bytes at offset " + std::to_string(records.size()) + " of " +
           std::to_string(records.size() + 1) + " are not one whole record",
       withRecords(withTrailer), false},
      {"RT_RCDATA 1000: the container holds no records", withRecords({}), true},
      {"record 2 of the container: the updater must be the container's first record",
       withRecords(Records({{"page.html", "x"}, {"BrelixUpdater.exe", "MZ"}})), true},
      {"record 3 of the container: name \"PAGE.html\" already used by record 2 of the container",
       withRecords(Records({kFiles[0], {"page.html", "x"}, {"PAGE.html", "y"}})), true},
      {"record 2 of the container: its name \"nul.txt\"",
       withRecords(Records({kFiles[0], {"nul.txt", "x"}})), false},
      {"RT_RCDATA 1001: a compressed edition holds no other RT_RCDATA resource",
       [](Resources& r) {
         r.push_back({Id(kRtRcdata), Id(1001), 0, PayloadRecordBytes("extra.txt", "x"), 1252});
       },
       true},
      {"RT_RCDATA 1001: the container must be RT_RCDATA 1000",
       [](Resources& r) { r[0].name = Id(1001); }, true},
      {"RT_RCDATA 1000: code page 0, not 1252", [](Resources& r) { r[0].codePage = 0; }, true},
      {PayloadSizeProblem(kMaxPayloadBytes + 1),
       withContainer(Container(kMaxPayloadBytes + 1, frame)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Resources resources = GoodEdition();
    c.change(resources);
    const Read read = ReadEdition(resources);
    const std::vector<std::string> faults = VerifyImage(read.image.bytes.data(), read.report, {});
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults[0].find(c.fault), std::string::npos) << Joined(faults);
    std::vector<PlannedFile> files;
    std::string error;
    EXPECT_EQ(PlanExtraction(read.report, &files, &error), c.extracts) << error;
    if (!c.extracts) {
      // A refused plan hands out no files, so a caller cannot write part of an edition.
      EXPECT_TRUE(files.empty());
    }
  }
}

// The sum tested is 2 * container + decoded, and it may equal the budget. With a budget of 400,
// the row of budget / 4 and budget / 2 gives 2 * 100 + 200 = 400 and fits; one more container byte
// gives 402 and does not.
TEST(CompressedFootprintProblem, HoldsTheContainerTwiceAndTheDecodedBytesToTheBudget) {
  const uint64_t budget = kMaxCompressedFootprintBytes;
  const struct {
    uint64_t container, decoded;
    bool fits;
  } cases[] = {
      {0, budget, true},
      {1, budget, false},
      {budget / 2, 0, true},
      {budget / 2, 1, false},
      {budget / 4, budget / 2, true},
      {budget / 4 + 1, budget / 2, false},
  };
  for (const auto& c : cases) {
    const std::string problem = CompressedFootprintProblem(c.container, c.decoded);
    EXPECT_EQ(problem.empty(), c.fits) << c.container << " " << c.decoded << ": " << problem;
    if (!c.fits) {
      EXPECT_NE(problem.find("at most " + std::to_string(budget) + " bytes"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace exestub::tool
