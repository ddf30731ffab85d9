// Bad input to exestub-tool: every command given a truncated, random or oversized file as its image
// refuses it, or reports what it can, without a crash: a clear message on stderr, exit code 1, no
// output file and no temporary file left, the input as it was. The tool runs as its own process
// (the sanitized build's, when that is the build), with sanitizer reports turned into exit code 99.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resource_image_builder.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;

using test::ReadFileBytes;
using test::ToolOutcome;

constexpr int kSanitizerExit = 99;

// In the tool's process: sanitizer reports become exit code 99, and a tool that tried to hold a
// file of 4 GiB in memory is stopped by the allocator.
void SanitizerOptions() {
  setenv("ASAN_OPTIONS", "exitcode=99:max_allocation_size_mb=1024", 1);
  setenv("UBSAN_OPTIONS", "exitcode=99", 1);
}

class ToolRefusals : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!dir_.empty()) fs::create_directory(dir_ / "out");
  }

  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(test::WriteFileBytes(dir_ / name, bytes)) << name;
    return dir_ / name;
  }

  // Every path below the work folder.
  std::set<fs::path> Entries() const {
    std::set<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) entries.insert(entry.path());
    return entries;
  }

  static ToolOutcome Run(const std::vector<std::string>& args) {
    return test::RunTool(EXESTUB_TOOL_PATH, args, SanitizerOptions);
  }

  // The commands that take `image`, each with its outputs inside the work folder.
  std::vector<std::vector<std::string>> ImageCommands(const fs::path& image) const {
    return {{"inspect", image},
            {"inspect", "--json", image},
            {"verify", image},
            {"verify", "--signed", image},
            {"extract", image, dir_ / "out"},
            {"finish", image, "--rcdata-codepage", "1252"},
            {"tag", image, "refusal-test", "-o", dir_ / "out" / "tagged.exe"},
            {"tag", "--show", image}};
  }

  // What every refusal must look like: exit code 1, every line of stderr a message of the tool (or
  // verify's "IMAGE: fault" lines), nothing on stdout, no file written or left behind, the input
  // unchanged.
  void ExpectCleanRefusal(const ToolOutcome& outcome, const std::vector<std::string>& command,
                          const std::set<fs::path>& before, const fs::path& image,
                          const std::string* imageBytes) {
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(outcome.err.back(), '\n');
    std::istringstream lines(outcome.err);
    for (std::string line; std::getline(lines, line);) {
      const bool toolMessage = line.rfind("exestub-tool " + command[0] + ": ", 0) == 0;
      const bool faultLine = command[0] == "verify" && line.rfind(image.string() + ": ", 0) == 0;
      EXPECT_TRUE(toolMessage || faultLine) << line;
    }
    EXPECT_EQ(Entries(), before);
    if (imageBytes != nullptr) {
      EXPECT_TRUE(ReadFileBytes(image) == *imageBytes);
    }
  }
};

std::vector<uint8_t> SignedEdition() {
  return test::BuildResourceImage(test::EditionResources(), test::CertificateEntry(300)).bytes;
}

std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  return bytes;
}

TEST_F(ToolRefusals, DamagedImagesAreRefusedOrReportedWithoutACrash) {
  const std::vector<uint8_t> whole = SignedEdition();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  // Cut at every power of two and just before the end: inside the DOS header, the PE headers, the
  // section table, the resource directory, the records and the certificate table.
  std::vector<size_t> cuts = {0, 1, 2, 63, 64, whole.size() - 1};
  for (size_t cut = 128; cut < whole.size(); cut *= 2) cuts.push_back(cut);
  for (size_t cut : cuts) {
    inputs.push_back({"cut-" + std::to_string(cut), {whole.begin(), whole.begin() + cut}});
  }
  inputs.push_back({"random", Random(4096, 7)});
  // The real headers, then noise where the sections, resources and certificate lie.
  std::vector<uint8_t> noisy = Random(whole.size(), 11);
  std::copy(whole.begin(), whole.begin() + 0x200, noisy.begin());
  inputs.push_back({"real-headers-random-body", noisy});

  for (const auto& [name, bytes] : inputs) {
    const fs::path image = Write(name + ".exe", bytes);
    const std::string imageBytes = ReadFileBytes(image);
    for (const std::vector<std::string>& command : ImageCommands(image)) {
      SCOPED_TRACE(command[0] + " " + command[1] + " on " + name);
      const std::set<fs::path> before = Entries();
      const ToolOutcome outcome = Run(command);
      ASSERT_NE(outcome.exitCode, kSanitizerExit) << outcome.err;
      ASSERT_NE(outcome.exitCode, -1) << "ended by a signal";
      // A cut image may still be read in part (inspect reports what it finds, verify lists its
      // faults); whatever is refused is refused cleanly. Below the DOS header nothing is an image.
      if (outcome.exitCode != 0 || bytes.size() < 64 || name == "random") {
        ExpectCleanRefusal(outcome, command, before, image, &imageBytes);
      }
      fs::remove_all(dir_ / "out");
      fs::create_directory(dir_ / "out");
    }
    fs::remove(image);
  }
}

TEST_F(ToolRefusals, OversizedFilesAreRefusedWithoutBeingRead) {
  // A sparse file past 4 GiB that starts like a real image: its size alone rules it out.
  const fs::path image = Write("oversized.exe", SignedEdition());
  fs::resize_file(image, (uint64_t{1} << 32) + 4096);
  fs::create_directory(dir_ / "payload");
  const fs::path updater = dir_ / "payload" / "BrelixUpdater.exe";
  fs::create_hard_link(image, updater);
  std::vector<std::vector<std::string>> commands = ImageCommands(image);
  commands.push_back({"pack", updater, "-o", dir_ / "out" / "records"});
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const std::set<fs::path> before = Entries();
    const ToolOutcome outcome = Run(command);
    ASSERT_NE(outcome.exitCode, kSanitizerExit) << outcome.err.substr(0, 400);
    ExpectCleanRefusal(outcome, command, before, image, nullptr);
    EXPECT_EQ(fs::file_size(image), (uint64_t{1} << 32) + 4096);
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_LT(outcome.peakKilobytes, 256 * 1024) << "the file was read into memory";
  }
}

}  // namespace
}  // namespace exestub::tool
