// The tag writer over bytes (where it puts the block, what it keeps, what it
// refuses), and exestub-tool tag as a program: refusals leave no file behind,
// --show reads what it wrote.
#include "pe/tag_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "exestub/selfinspect/extra_tag.h"
#include "pe/pe_checksum.h"
#include "pe_fixture.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

using test::Bytes;

void* Allocate(uint32_t size) { return std::malloc(size); }
void Release(void* block) { std::free(block); }

std::optional<std::string> ReadBack(const Bytes& image) {
  char* text = LoadTagText(image.data(), static_cast<uint32_t>(image.size()), Allocate, Release);
  if (text == nullptr) return std::nullopt;
  std::string result(text);
  Release(text);
  return result;
}

Bytes SignedImage(uint16_t blobLength, uint32_t* table, uint8_t der1 = 0x82) {
  Bytes image = test::MinimalPeImage();
  *table = test::AppendCertificateTable(&image, blobLength, 0x30, der1);
  return image;
}

TEST(WriteTag, RefusesAndLeavesTheImageAsItWas) {
  uint32_t table = 0;
  const Bytes signed256 = SignedImage(256, &table);
  auto withTable = [&](uint32_t offset) {
    Bytes image = signed256;
    test::PutLe32(&image, test::kFixtureCertificateDirectory, offset);
    return image;
  };
  auto withBlobLength = [&](uint16_t blobLength) {
    Bytes image = signed256;
    image[table + 10] = static_cast<uint8_t>(blobLength >> 8);
    image[table + 11] = static_cast<uint8_t>(blobLength);
    return image;
  };
  Bytes trailing = signed256;
  trailing.insert(trailing.end(), 8, 0);
  // A second WIN_CERTIFICATE behind the first, the table grown to hold it.
  Bytes secondEntry = signed256;
  const Bytes entry = {16, 0, 0, 0, 0, 2, 2, 0, 0x30, 0x82, 0, 4, 1, 2, 3, 4};
  secondEntry.insert(secondEntry.end(), entry.begin(), entry.end());
  test::PutLe32(&secondEntry, test::kFixtureCertificateDirectory + 4,
                static_cast<uint32_t>(secondEntry.size() - table));
  struct Case {
    const char* name;
    Bytes image;
    std::string text;
    TagWriteError error;
  };
  const Case cases[] = {
      {"not a PE image", Bytes(600, 'x'), "abc", TagWriteError::kNotPeImage},
      {"empty file", {}, "abc", TagWriteError::kNotPeImage},
      {"no certificate table", test::MinimalPeImage(), "abc", TagWriteError::kNoCertificateTable},
      {"table past the end", withTable(static_cast<uint32_t>(signed256.size()) - 4), "abc",
       TagWriteError::kTableOutsideFile},
      {"blob 0x30 0x81", SignedImage(200, &table, 0x81), "abc", TagWriteError::kNotDerSequence},
      {"blob 0x30 0x83", SignedImage(256, &table, 0x83), "abc", TagWriteError::kNotDerSequence},
      {"L mod 8 = 5", SignedImage(261, &table), "abc", TagWriteError::kBlobEndsOffBoundary},
      {"blob past the end", withBlobLength(300), "abc", TagWriteError::kBlobOutsideFile},
      {"data behind the table", trailing, "abc", TagWriteError::kTableNotAtEnd},
      {"a second entry", secondEntry, "abc", TagWriteError::kSeveralEntries},
      {"a blank", signed256, "has blank", TagWriteError::kTextHasBlankOrQuote},
      {"a double quote", signed256, "a\"b", TagWriteError::kTextHasBlankOrQuote},
      {"a backslash at the end", signed256, "web\\", TagWriteError::kTextEndsInBackslash},
      {"65535 bytes", signed256, std::string(65535, 'x'), TagWriteError::kTextTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = c.image;
    TagPlacement placement;
    EXPECT_EQ(WriteTag(&image, c.text, &placement), c.error);
    EXPECT_EQ(image, c.image);
    EXPECT_STRNE(DescribeTagWriteError(c.error), "");
  }
}

TEST(WriteTag, PutsTheBlockWhereTheReaderLooksAndKeepsTheSignedBytes) {
  struct Case {
    uint16_t blobLength;
    uint32_t blockOffset;  // from C
  };
  const Case cases[] = {{256, 272}, {260, 272}, {262, 280}, {1463, 1480}, {0, 16}, {3, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blobLength);
    uint32_t table = 0;
    const Bytes original = SignedImage(c.blobLength, &table);
    Bytes image = original;
    TagPlacement placement;
    ASSERT_EQ(WriteTag(&image, "abc", &placement), TagWriteError::kNone);
    EXPECT_EQ(ReadBack(image), "abc");
    EXPECT_EQ(placement.blockOffset, table + c.blockOffset);
    EXPECT_EQ(placement.textOffset, table + c.blockOffset + 6);

    // The table ends the file, its sizes cover the block, rounded up to 8.
    const uint32_t tableSize = static_cast<uint32_t>(image.size()) - table;
    EXPECT_EQ(tableSize, (c.blockOffset + 6 + 3 + 7) & ~7u);
    EXPECT_EQ(placement.tableSize, tableSize);
    EXPECT_EQ(test::GetLe32(image, table), tableSize);
    EXPECT_EQ(test::GetLe32(image, test::kFixtureCertificateDirectory + 4), tableSize);

    // Everything the signature covers is as it was: all before C but the
    // directory's Size, and the blob itself.
    Bytes before(image.begin(), image.begin() + table);
    test::PutLe32(&before, test::kFixtureCertificateDirectory + 4,
                  test::GetLe32(original, test::kFixtureCertificateDirectory + 4));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), original.begin()));
    EXPECT_TRUE(std::equal(image.begin() + table + 4, image.begin() + table + 12 + c.blobLength,
                           original.begin() + table + 4));
  }
}

TEST(WriteTag, ReplacesAnEarlierTag) {
  uint32_t table = 0;
  Bytes image = SignedImage(256, &table);
  TagPlacement placement;
  ASSERT_EQ(WriteTag(&image, std::string(100, 'L'), &placement), TagWriteError::kNone);
  const size_t longer = image.size();
  ASSERT_EQ(WriteTag(&image, "x", &placement), TagWriteError::kNone);
  EXPECT_EQ(ReadBack(image), "x");
  EXPECT_LT(image.size(), longer);
  EXPECT_EQ(image.size(), table + 280u);  // 272 + 6 + 1, rounded up to 8

  const Bytes once = image;
  ASSERT_EQ(WriteTag(&image, "x", &placement), TagWriteError::kNone);
  EXPECT_EQ(image, once);
}

TEST(WriteTag, WritesTheEmptyAndTheLongestText) {
  for (const std::string& text : {std::string(), std::string(65534, 'y')}) {
    SCOPED_TRACE(text.size());
    uint32_t table = 0;
    Bytes image = SignedImage(256, &table);
    TagPlacement placement;
    ASSERT_EQ(WriteTag(&image, text, &placement), TagWriteError::kNone);
    EXPECT_EQ(ReadBack(image), text);
  }
}

TEST(PlaceTagBlock, WritesTextsTheReaderRefuses) {
  uint32_t table = 0;
  Bytes image = SignedImage(256, &table);
  TagPlacement placement;
  ASSERT_EQ(PlaceTagBlock(&image, "has blank", &placement), TagWriteError::kNone);
  int32_t size = 0;
  EXPECT_TRUE(GetTagText(image.data(), static_cast<uint32_t>(image.size()), nullptr, &size));
  EXPECT_EQ(size, 10);
  EXPECT_EQ(ReadBack(image), std::nullopt);
}

TEST(UntaggedChecksums, GiveTheCheckSumOfTheSignedImageBeforeAnyTag) {
  // Blob lengths whose blobs end on, and off, an 8-byte boundary. The fixture's dwLength is the
  // blob's own length; the padded one is what osslsigncode writes.
  for (const uint16_t blobLength : {256, 257, 260, 262}) {
    for (const bool padded : {false, true}) {
      SCOPED_TRACE(std::to_string(blobLength) + (padded ? " padded" : ""));
      uint32_t table = 0;
      Bytes signedImage = SignedImage(blobLength, &table);
      if (padded) {
        test::PutLe32(&signedImage, table,
                      test::GetLe32(signedImage, test::kFixtureCertificateDirectory + 4));
      }
      test::PutLe32(
          &signedImage, test::kFixtureChecksumField,
          ComputePeChecksum(signedImage.data(), signedImage.size(), test::kFixtureChecksumField));
      const uint32_t signedChecksum = test::GetLe32(signedImage, test::kFixtureChecksumField);
      EXPECT_TRUE(UntaggedChecksums(signedImage.data(), signedImage.size()).empty());
      Bytes tagged = signedImage;
      TagPlacement placement;
      ASSERT_EQ(WriteTag(&tagged, "first", &placement), TagWriteError::kNone);
      ASSERT_TRUE(UpdateStoredChecksum(&tagged));  // what the stored CheckSum holds does not count
      const std::vector<uint32_t> checksums = UntaggedChecksums(tagged.data(), tagged.size());
      EXPECT_NE(std::find(checksums.begin(), checksums.end(), signedChecksum), checksums.end());
      // The tag writer gives the signed image's CheckSum on, also when it tags a tagged copy.
      Bytes again = tagged;
      ASSERT_EQ(WriteTag(&again, std::string(300, 'x'), &placement), TagWriteError::kNone);
      ASSERT_TRUE(StoreUntaggedChecksum(tagged, &again));
      EXPECT_EQ(test::GetLe32(again, test::kFixtureChecksumField), checksums[0]);
      if (padded) {
        EXPECT_EQ(checksums[0], signedChecksum);
      }
      Bytes first = signedImage;
      ASSERT_EQ(WriteTag(&first, "first", &placement), TagWriteError::kNone);
      ASSERT_TRUE(StoreUntaggedChecksum(signedImage, &first));
      EXPECT_EQ(test::GetLe32(first, test::kFixtureChecksumField), signedChecksum);
    }
  }
}

// exestub-tool tag as a program, in a directory of its own.
class TagCommand : public test::TempDirTest {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void WriteFile(const std::string& name, const Bytes& bytes) const {
    EXPECT_TRUE(test::WriteFileBytes(Path(name), bytes)) << name;
  }

  Bytes ReadFile(const std::string& name) const {
    const std::string bytes = test::ReadFileBytes(Path(name));
    return Bytes(bytes.begin(), bytes.end());
  }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Runs the tool's tag command with `args`; its stdout and stderr go to `out` and `err`.
  static int Run(std::vector<std::string> args, std::string* out = nullptr,
                 std::string* err = nullptr) {
    args.insert(args.begin(), "tag");
    const test::ToolOutcome outcome = test::RunTool(EXESTUB_TOOL_PATH, args);
    if (out != nullptr) *out = outcome.out;
    if (err != nullptr) *err = outcome.err;
    return outcome.exitCode;
  }
};

TEST_F(TagCommand, RefusesWithAMessageAndWritesNoFile) {
  uint32_t table = 0;
  WriteFile("text.txt", Bytes(600, 'x'));
  WriteFile("unsigned.exe", test::MinimalPeImage());
  WriteFile("der81.exe", SignedImage(200, &table, 0x81));
  WriteFile("mod5.exe", SignedImage(261, &table));
  WriteFile("signed.exe", SignedImage(256, &table));
  struct Case {
    const char* image;
    std::string text;
  };
  const Case cases[] = {
      {"text.txt", "abc"},
      {"unsigned.exe", "abc"},
      {"der81.exe", "abc"},
      {"mod5.exe", "abc"},
      {"signed.exe", "a b"},
      {"signed.exe", "a\"b"},
      {"signed.exe", std::string(65535, 'x')},
      {"missing.exe", "abc"},
  };
  const std::set<std::string> inputs = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image + (" " + c.text.substr(0, 8)));
    std::string err;
    EXPECT_EQ(Run({Path(c.image), c.text, "-o", Path("out.exe")}, nullptr, &err), 1);
    EXPECT_NE(err, "");
    EXPECT_EQ(Entries(), inputs) << "left a file behind";
  }
}

TEST_F(TagCommand, WritesATagThatShowReads) {
  uint32_t table = 0;
  Bytes original = SignedImage(257, &table);
  ASSERT_TRUE(UpdateStoredChecksum(&original));
  WriteFile("signed.exe", original);
  std::string out;
  ASSERT_EQ(Run({Path("signed.exe"), "tag-1\\x", "-o", Path("tagged.exe")}, &out), 0);
  EXPECT_NE(out.find("text at offset " + std::to_string(table + 278)), std::string::npos) << out;
  ASSERT_EQ(Run({"--show", Path("tagged.exe")}, &out), 0);
  EXPECT_EQ(out, "tag-1\\x\n");
  EXPECT_EQ(ReadFile("signed.exe"), original);
  // Without --checksum: the CheckSum of the image without its tag, that is of the signed image.
  EXPECT_EQ(test::GetLe32(ReadFile("tagged.exe"), test::kFixtureChecksumField),
            ComputePeChecksum(original.data(), original.size(), test::kFixtureChecksumField));

  // In place, an empty text after "--", and the checksum on request.
  ASSERT_EQ(Run({"--checksum", "-o", Path("tagged.exe"), Path("tagged.exe"), "--", ""}), 0);
  ASSERT_EQ(Run({"--show", Path("tagged.exe")}, &out), 0);
  EXPECT_EQ(out, "\n");
  const Bytes tagged = ReadFile("tagged.exe");
  EXPECT_EQ(test::GetLe32(tagged, test::kFixtureChecksumField),
            ComputePeChecksum(tagged.data(), tagged.size(), test::kFixtureChecksumField));
  EXPECT_NE(test::GetLe32(tagged, test::kFixtureChecksumField), 0u);
  EXPECT_EQ(Entries(), (std::set<std::string>{"signed.exe", "tagged.exe"}));
}

TEST_F(TagCommand, ShowFailsOnAnImageWithoutATag) {
  uint32_t table = 0;
  WriteFile("signed.exe", SignedImage(256, &table));
  std::string out, err;
  EXPECT_EQ(Run({"--show", Path("signed.exe")}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err, "");
}

TEST_F(TagCommand, ExplainsItsUsage) {
  std::string out;
  EXPECT_EQ(Run({"--help"}, &out), 0);
  EXPECT_NE(out.find("EnableCertPaddingCheck"), std::string::npos);
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(Run({Path("a.exe"), "abc"}), 2);       // no -o
  EXPECT_EQ(Run({"--show"}), 2);                   // no image
  EXPECT_EQ(Run({"--bogus", "a", "b", "-o"}), 2);  // unknown option
}

}  // namespace
}  // namespace exestub::tool
