/*
 * Compresses real files from a temporary folder and checks the result with the zstd library
 * itself. A test adds files, calls Examine() to fill files_, then hands files_ to CompressPayload,
 * which reads the files again. The gap between those two steps is what the refusal tests use, by
 * changing or swapping a file in it. Examine() must therefore follow the last Add() and come
 * before files_ is used.
 */
#include "edition/payload_compression.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <random>

#include "exestub/base/edition_contract.h"
#include "exestub/payload/payload_container.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

using test::WriteFileBytes;

class PayloadCompressionTest : public test::TempDirTest {
 protected:
  // A payload file of `data`; Examine() then examines them all as build does.
  void Add(const std::string& name, const std::string& data) {
    // The order of the Add() calls becomes the order of the records.
    paths_.push_back((dir_ / name).string());
    // An ASSERT in a helper leaves the helper alone, so the calling test runs on after a failure
    // here.
    ASSERT_TRUE(WriteFileBytes(paths_.back(), data));
  }
  void Examine() {
    std::string error;
    // All files get the same fixed time, which keeps modification times out of the compared bytes.
    ASSERT_TRUE(ExaminePayload(paths_, 133444736000000000ull, &files_, &error)) << error;
  }

  // The records as the bootstrap expects them, written here byte by byte.
  std::string ExpectedRecords() const {
    std::string out;
    for (const PayloadFile& file : files_) {
      uint8_t header[kPayloadHeaderSize];
      WritePayloadHeader(header, file.fileTime, static_cast<uint32_t>(file.size),
                         static_cast<uint16_t>(file.name.size()));
      out.append(reinterpret_cast<const char*>(header), sizeof header);
      out += file.name + test::ReadFileBytes(file.path);
    }
    return out;
  }

  std::vector<std::string> paths_;
  std::vector<PayloadFile> files_;
};

// std::mt19937 gives the same sequence for a seed on every platform, so the data is repeatable.
// Random bytes hardly compress, which makes the size limit in the test below meaningful.
std::string RandomText(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text(size, 0);
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

TEST_F(PayloadCompressionTest, MakesOneCheckedFrameOfTheRecordsTheSameEachTime) {
  Add("BrelixUpdater.exe", "MZ" + RandomText(70000, 1));
  Add("empty.txt", "");
  // Longer than a compressor piece, and repeating at a distance beyond level 19's usual reach
  // within it.
  const std::string block = RandomText(1 << 19, 2);
  // 512 KiB random, 1 MiB of 'z', and the same 512 KiB again: the copy lies 1.5 MiB behind its
  // original, so a smaller window could not refer back to it.
  Add("big.bin", block + std::string(1 << 20, 'z') + block);
  Examine();
  const std::string expected = ExpectedRecords();

  std::vector<uint8_t> container;
  std::string error;
  ASSERT_TRUE(CompressPayload(files_, 3, &container, &error)) << error;
  PayloadContainer header;
  ASSERT_EQ(ReadPayloadContainer(container.data(), container.size(), &header),
            PayloadContainerKind::kContainer);
  EXPECT_EQ(header.decodedSize, expected.size());
  EXPECT_EQ(PackedRecordsSize(files_), expected.size());

  ZSTD_frameHeader frame;
  ASSERT_EQ(ZSTD_getFrameHeader(&frame, header.frame, header.frameSize), 0u);
  EXPECT_EQ(frame.frameContentSize, expected.size());
  EXPECT_TRUE(frame.checksumFlag);
  EXPECT_EQ(frame.dictID, 0u);
  // The records total a little over 2 MiB, so the fitted log is 22 and the window may be at most 4
  // MiB.
  EXPECT_LE(frame.windowSize, uint64_t{1} << FittedWindowLog(expected.size()));
  // Equal sizes mean one frame that fills the rest of the container, with no second frame or stray
  // bytes behind it.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(header.frame, header.frameSize), header.frameSize);
  std::string decoded(expected.size(), 0);
  ASSERT_EQ(ZSTD_decompress(decoded.data(), decoded.size(), header.frame, header.frameSize),
            expected.size());
  // A failed EXPECT_EQ would print both strings, over 2 MiB each.
  EXPECT_TRUE(decoded == expected);
  // The second copy of the random block is found: the window reaches back to the first.
  EXPECT_LT(container.size(), 70000u + block.size() + 4096u);

  // Same files and same level must give identical bytes, so an output can be reproduced.
  std::vector<uint8_t> again;
  ASSERT_TRUE(CompressPayload(files_, 3, &again, &error)) << error;
  EXPECT_TRUE(again == container);
}

// The log is the smallest whose power of two holds the size, kept between 10 and 27. 1024 fits
// 2^10, while 1025 needs 11; above 128 MiB it stays at 27, the largest window that zstd's
// streaming decoder accepts by default.
TEST(FittedWindowLog, HoldsThePayloadUpToTheLongWindow) {
  const std::pair<uint64_t, unsigned> cases[] = {
      {0, 10},
      {1024, 10},
      {1025, 11},
      {(1u << 20), 20},
      {(1u << 20) + 1, 21},
      {uint64_t{1} << 27, 27},
      {(uint64_t{1} << 27) + 1, 27},
      {uint64_t{1} << 40, 27},
  };
  for (const auto& [size, log] : cases) EXPECT_EQ(FittedWindowLog(size), log) << size;
}

TEST_F(PayloadCompressionTest, RefusesALevelOutOfRangeAndAFileThatChanged) {
  Add("BrelixUpdater.exe", "MZ");
  Examine();
  std::vector<uint8_t> container;
  std::string error;
  // Values just outside zstd's regular levels 1 to 22, and a negative one, which zstd itself would
  // accept as a fast level.
  for (const int level : {0, 23, -1}) {
    EXPECT_FALSE(CompressPayload(files_, level, &container, &error)) << level;
  }
  // Grows the file from 2 to 11 bytes after it was examined.
  ASSERT_TRUE(WriteFileBytes(files_[0].path, "MZ and more"));
  EXPECT_FALSE(CompressPayload(files_, 1, &container, &error));
  EXPECT_NE(error.find("changed since it was examined"), std::string::npos) << error;
  EXPECT_TRUE(container.empty());
}

// The size stays at 2 bytes in both swaps, so comparing sizes could not notice them.
TEST_F(PayloadCompressionTest, RefusesALinkOrAnotherFileOfTheSameSizeSwappedIn) {
  Add("BrelixUpdater.exe", "MZ");
  Examine();
  const std::filesystem::path path = files_[0].path;
  const std::filesystem::path other = dir_ / "other.bin";
  ASSERT_TRUE(WriteFileBytes(other.string(), "ZM"));
  std::vector<uint8_t> container;
  std::string error;
  // Another file of the same size under the examined name.
  std::filesystem::rename(other, path);
  EXPECT_FALSE(CompressPayload(files_, 1, &container, &error));
  EXPECT_NE(error.find("changed since it was examined"), std::string::npos) << error;
  // A link to a file of the same size under the examined name.
  ASSERT_TRUE(WriteFileBytes(other.string(), "MZ"));
  // create_symlink fails when the name already exists, so the swapped file has to go first.
  std::filesystem::remove(path);
  std::filesystem::create_symlink(other, path);
  // Cleared so that the check below cannot pass on the message left by the first refusal.
  error.clear();
  EXPECT_FALSE(CompressPayload(files_, 1, &container, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(container.empty());
}

}  // namespace
}  // namespace exestub::tool
