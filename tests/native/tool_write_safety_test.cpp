// What the tools write when things go wrong: a full disk, a link planted where they write, an
// output that is the input, a kill or an interrupt in the middle, two runs at once. Each leaves
// whole files only, and nothing outside what it was given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pe/finish_image.h"
#include "pe/tag_writer.h"
#include "resource_image_builder.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;

using test::FilesBelow;
using test::ReadFileBytes;

constexpr char kUpdater[] = "BrelixUpdater.exe";

// Files may grow to 100 KB at most in the child: a write past it fails as on a full disk.
void LimitFileSize() {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {100 * 1024, 100 * 1024};
  setrlimit(RLIMIT_FSIZE, &limit);
}

test::ToolOutcome RunTool(const std::vector<std::string>& args, void (*inChild)() = nullptr) {
  return test::RunTool(EXESTUB_TOOL_PATH, args, inChild);
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The files below `dir` by name and size, for a comparison whose failure message stays short.
std::map<std::string, size_t> Sizes(const fs::path& dir) {
  std::map<std::string, size_t> sizes;
  for (const auto& [name, bytes] : FilesBelow(dir)) sizes[name] = bytes.size();
  return sizes;
}

// How long a whole run of `args` takes, in microseconds: the span over which the kill tests spread
// their kills (it chooses when to kill; no outcome depends on it).
long RunLength(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  (void)RunTool(args);
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// The names of the entries of `dir` (not below it).
std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

using ExtractSafety = test::TempDirTest;

TEST_F(ExtractSafety, AFailedWriteLeavesAnExistingFileAsItWas) {
  std::vector<test::FixtureResource> resources = test::EditionResources();
  resources[0].data = test::PayloadRecordBytes(kUpdater, std::string(60 * 1024, 'u'));
  resources[1].data = test::PayloadRecordBytes("page.html", std::string(200 * 1024, 'p'));
  const fs::path image = dir_ / "e.exe";
  ASSERT_TRUE(test::WriteFileBytes(image, test::BuildResourceImage(resources).bytes));
  fs::create_directory(dir_ / "out");
  const std::string before = "a file that was here before it.";  // 31 bytes
  ASSERT_TRUE(test::WriteFileBytes(dir_ / "out" / "page.html", before));

  const test::ToolOutcome outcome = RunTool({"extract", image, dir_ / "out"}, LimitFileSize);
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_NE(outcome.err.find("cannot write"), std::string::npos) << outcome.err;
  // Neither the old file cut short, nor part of the payload, nor a temporary file.
  EXPECT_EQ(Sizes(dir_ / "out"), (std::map<std::string, size_t>{{"page.html", before.size()}}));
  EXPECT_EQ(ReadFileBytes(dir_ / "out" / "page.html"), before);

  // Into a folder it had to create: the folders go again.
  const test::ToolOutcome fresh =
      RunTool({"extract", image, "-o", dir_ / "fresh" / "sub"}, LimitFileSize);
  EXPECT_EQ(fresh.exitCode, 1) << fresh.err;
  EXPECT_FALSE(fs::exists(dir_ / "fresh"));
}

TEST_F(ExtractSafety, NeverWritesOverTheImageItReads) {
  const std::vector<uint8_t> edition = test::BuildResourceImage(test::EditionResources()).bytes;
  struct Case {
    const char* what;
    fs::path image;     // the image given
    fs::path sameFile;  // another name of it, in the output folder, or empty
  };
  fs::create_directory(dir_ / "out");
  const Case cases[] = {
      {"the image is the updater's file", dir_ / "out" / kUpdater, ""},
      {"a hard link to the image is", dir_ / "e.exe", dir_ / "out" / "page.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    ASSERT_TRUE(test::WriteFileBytes(c.image, edition));
    if (!c.sameFile.empty()) fs::create_hard_link(c.image, c.sameFile);
    const auto before = FilesBelow(dir_);
    const auto sizesBefore = Sizes(dir_);

    const test::ToolOutcome outcome = RunTool({"extract", c.image, dir_ / "out"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("is the input"), std::string::npos) << outcome.err;
    EXPECT_EQ(Sizes(dir_), sizesBefore);
    EXPECT_TRUE(FilesBelow(dir_) == before);
  }
}

using BuildSafety = test::TempDirTest;

// The disk fills while build copies a payload file: one line naming the file being written (not
// the payload file, and not an empty name), and nothing left in the output folder.
TEST_F(BuildSafety, AFullDiskNamesTheFileBeingWritten) {
  // A raw edition copies the payload files; a compressed one writes its container: 300 KB that do
  // not compress.
  std::string noise(300 * 1024, 0);
  uint32_t state = 1;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  for (const bool store : {true, false}) {
    SCOPED_TRACE(store ? "--store" : "compressed");
    fs::remove_all(dir_ / "payload");
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "payload");
    fs::create_directory(dir_ / "out");
    ASSERT_TRUE(test::WriteFileBytes(dir_ / "payload" / kUpdater, "MZ updater"));
    ASSERT_TRUE(test::WriteFileBytes(dir_ / "payload" / "big.bin", noise));
    std::vector<std::string> args = {"build", "--payload", dir_ / "payload", "-o",
                                     dir_ / "out" / "setup.exe"};
    if (store) args.push_back("--store");
    const test::ToolOutcome outcome = RunTool(args, LimitFileSize);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_NE(outcome.err.find("cannot write '" + (dir_ / "out").string() + "/"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find(std::strerror(EFBIG)), std::string::npos) << outcome.err;
    EXPECT_TRUE(Entries(dir_ / "out").empty());
  }
}

// Two payloads of the same names with different bytes, to tell one run's set from another's.
class PackSafety : public test::TempDirTest {
 protected:
  static constexpr int kFiles = 4;

  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* set : {"a", "b"}) {
      std::vector<std::string>& paths = set[0] == 'a' ? a_ : b_;
      for (int i = 0; i < kFiles; ++i) {
        const fs::path folder = dir_ / "in" / set;
        fs::create_directories(folder);
        const fs::path path =
            folder / (i == 0 ? std::string(kUpdater) : "file" + std::to_string(i));
        // 2 MB each: long enough to be caught in the middle of a write.
        ASSERT_TRUE(
            test::WriteFileBytes(path, std::string(2 << 20, static_cast<char>(set[0] + i))));
        paths.push_back(path);
      }
    }
  }

  std::vector<std::string> PackArgs(const std::vector<std::string>& files) const {
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {"-o", (dir_ / "out").string()});
    return args;
  }

  // Which set the output folder's fragment names: "a" or "b" when it names all of one set's
  // records, each whole; "" when there is no fragment; "mixed" otherwise.
  std::string SetInOutput() const {
    const std::string fragment = ReadFileBytes(dir_ / "out" / "payload.rc");
    if (fragment.empty()) return "";
    std::string found;
    for (int i = 0; i < kFiles; ++i) {
      const std::string key = "\n" + std::to_string(1000 + i) + " RCDATA \"";
      const size_t at = fragment.find(key);
      if (at == std::string::npos) return "mixed";
      const size_t from = at + key.size();
      const std::string record =
          ReadFileBytes(fragment.substr(from, fragment.find('"', from) - from));
      const std::string name = i == 0 ? std::string(kUpdater) : "file" + std::to_string(i);
      std::string set;
      for (const char s : {'a', 'b'}) {
        if (record.size() > 24 && record.substr(24) == name + std::string(2 << 20, char(s + i))) {
          set = std::string(1, s);
        }
      }
      if (set.empty() || (!found.empty() && set != found)) return "mixed";
      found = set;
    }
    if (fragment.find("\n" + std::to_string(1000 + kFiles) + " ") != std::string::npos)
      return "mixed";
    return found;
  }

  size_t RecordFolders() const {
    size_t count = 0;
    for (const std::string& name : Entries(dir_ / "out")) count += name.rfind("records-", 0) == 0;
    return count;
  }

  std::vector<std::string> a_;
  std::vector<std::string> b_;
};

TEST_F(PackSafety, NeverWritesThroughALinkPlantedInTheOutputFolder) {
  fs::create_directories(dir_ / "out");
  ASSERT_TRUE(test::WriteFileBytes(dir_ / "victim", "not to be written"));
  for (const char* name : {"1000.rec.tmp", "1001.rec.tmp", "payload.rc.tmp", "1000.rec"}) {
    fs::create_symlink(dir_ / "victim", dir_ / "out" / name);
  }
  const test::ToolOutcome outcome = RunTool(PackArgs(a_));
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(ReadFileBytes(dir_ / "victim"), "not to be written");
  EXPECT_EQ(SetInOutput(), "a");
}

TEST_F(PackSafety, AFailedRunLeavesThePreviousSet) {
  // The last step, the fragment's rename, fails: a folder of its name is in the way.
  fs::create_directories(dir_ / "out" / "payload.rc");
  ASSERT_TRUE(test::WriteFileBytes(dir_ / "out" / "payload.rc" / "mine", "x"));
  test::ToolOutcome outcome = RunTool(PackArgs(a_));
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("payload.rc"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("the previous output stays"), std::string::npos) << outcome.err;
  std::set<std::string> expected = {"payload.rc", ".exestub-pack.lock"};
  EXPECT_EQ(Entries(dir_ / "out"), expected);
  EXPECT_EQ(Entries(dir_ / "out" / "payload.rc"), std::set<std::string>{"mine"});

  // A record's write fails (the disk is full): the set of the run before stays.
  fs::remove_all(dir_ / "out");
  outcome = RunTool(PackArgs(a_));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  outcome = RunTool(PackArgs(b_), LimitFileSize);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(SetInOutput(), "a");
  EXPECT_EQ(RecordFolders(), 1u);
}

TEST_F(PackSafety, AKilledRunLeavesOneWholeSet) {
  ASSERT_EQ(RunTool(PackArgs(a_)).exitCode, 0);
  const long length = RunLength(PackArgs(a_));
  // Kills spread over the length of a run: before it writes, while it writes, while it renames,
  // after it is done.
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const pid_t pid = test::StartTool(EXESTUB_TOOL_PATH, PackArgs(round % 2 == 0 ? b_ : a_));
    ASSERT_GT(pid, 0);
    usleep(static_cast<useconds_t>(length * 6 / 5 * round / kRounds));
    kill(pid, SIGKILL);
    test::WaitForTool(pid);
    const std::string set = SetInOutput();
    EXPECT_TRUE(set == "a" || set == "b") << set;
  }
  // The next run removes what the killed ones left, but for the folder its predecessor named.
  ASSERT_EQ(RunTool(PackArgs(b_)).exitCode, 0);
  EXPECT_EQ(SetInOutput(), "b");
  EXPECT_LE(RecordFolders(), 2u);
}

TEST_F(PackSafety, RunsIntoOneFolderAtOnceTakeTurns) {
  std::vector<pid_t> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(test::StartTool(EXESTUB_TOOL_PATH, PackArgs(i % 2 ? a_ : b_)));
  for (const pid_t pid : runs) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(test::WaitForTool(pid), 0);
  }
  const std::string set = SetInOutput();
  EXPECT_TRUE(set == "a" || set == "b") << set;
  EXPECT_LE(RecordFolders(), 2u);
}

class InPlaceWrites : public test::TempDirTest {
 protected:
  // An unsigned edition whose resources finish moves to a page boundary, and a signed one.
  static std::vector<uint8_t> Unfinished() {
    return test::BuildResourceImage(test::EditionResources()).bytes;
  }
  static std::vector<uint8_t> Signed(size_t payload = 0) {
    std::vector<test::FixtureResource> resources = test::EditionResources();
    if (payload != 0)
      resources[1].data = test::PayloadRecordBytes("page.html", std::string(payload, 'p'));
    return test::BuildResourceImage(resources, test::CertificateEntry(256)).bytes;
  }
};

TEST_F(InPlaceWrites, FollowASymbolicLinkAndRefuseAHardLink) {
  // Every command that replaces a file it is given by name: the same rule for each.
  std::vector<uint8_t> finished = Unfinished();
  FinishResult result;
  std::string error;
  ASSERT_TRUE(FinishImage(&finished, std::nullopt, &result, &error)) << error;
  ASSERT_NE(finished, Unfinished());
  std::vector<uint8_t> tagged = Signed();
  TagPlacement placement;
  ASSERT_EQ(WriteTag(&tagged, "xyz", &placement), TagWriteError::kNone);
  // build's edition, made once into a plain file: what build -o writes through a link.
  fs::create_directory(dir_ / "in");
  const std::string updater = dir_ / "in" / kUpdater;
  ASSERT_TRUE(test::WriteFileBytes(updater, "MZ updater"));
  const test::ToolOutcome plain = RunTool({"build", updater, "-o", dir_ / "plain.exe"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const std::vector<uint8_t> built = Bytes(ReadFileBytes(dir_ / "plain.exe"));

  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    std::vector<std::string> args;  // IMAGE as "@"
    std::vector<uint8_t> result;    // the file's bytes afterwards; empty: refused
  };
  const Case cases[] = {
      {"finish", Unfinished(), {"finish", "@"}, finished},
      {"tag OUT = IMAGE", Signed(), {"tag", "@", "xyz", "-o", "@"}, tagged},
      {"build -o OUT", Unfinished(), {"build", updater, "-o", "@"}, built},
  };
  for (const Case& c : cases) {
    for (const char* link : {"symbolic", "hard"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + link + " link");
      fs::remove_all(dir_ / "w");
      fs::create_directory(dir_ / "w");
      const fs::path real = dir_ / "w" / "real.exe";
      const fs::path named = dir_ / "w" / "named.exe";
      ASSERT_TRUE(test::WriteFileBytes(real, c.image));
      if (link[0] == 's') {
        fs::create_symlink("real.exe", named);
      } else {
        fs::create_hard_link(real, named);
      }
      std::vector<std::string> args = c.args;
      for (std::string& arg : args) {
        if (arg == "@") arg = named;
      }
      const test::ToolOutcome outcome = RunTool(args);
      if (link[0] == 's') {
        // The file the link names is replaced; the link stays a link.
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_TRUE(fs::is_symlink(named));
        EXPECT_TRUE(ReadFileBytes(real) == std::string(c.result.begin(), c.result.end()));
      } else {
        // Replacing one name would leave the old bytes under the other: refused, both unchanged.
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.err.find("hard links"), std::string::npos) << outcome.err;
        EXPECT_TRUE(ReadFileBytes(real) == std::string(c.image.begin(), c.image.end()));
        EXPECT_EQ(fs::hard_link_count(real), 2u);
      }
      EXPECT_EQ(Entries(dir_ / "w"), (std::set<std::string>{"named.exe", "real.exe"}));
    }
  }
}

TEST_F(InPlaceWrites, AnInterruptedTagLeavesNoTemporaryFile) {
  // 48 MB: a write long enough to be interrupted in the middle.
  std::vector<uint8_t> image = Signed(48 << 20);
  ASSERT_TRUE(test::WriteFileBytes(dir_ / "signed.exe", image));
  std::vector<uint8_t> tagged = image;
  TagPlacement placement;
  ASSERT_EQ(WriteTag(&tagged, "t", &placement), TagWriteError::kNone);
  image.clear();
  const std::vector<std::string> args = {"tag", dir_ / "signed.exe", "t", "-o", dir_ / "out.exe"};
  const long length = RunLength(args);
  // Interrupts spread over the length of a run.
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove(dir_ / "out.exe");
    const int signalNumber = round % 2 == 0 ? SIGINT : SIGTERM;
    const pid_t pid = test::StartTool(EXESTUB_TOOL_PATH, args);
    ASSERT_GT(pid, 0);
    usleep(static_cast<useconds_t>(length * 6 / 5 * round / kRounds));
    kill(pid, signalNumber);
    int ended = 0;
    const int code = test::WaitForTool(pid, &ended);
    EXPECT_TRUE(code == 0 || ended == signalNumber) << code << " " << ended;
    std::set<std::string> names = Entries(dir_);
    names.erase("signed.exe");
    if (names.count("out.exe") != 0) {
      EXPECT_EQ(fs::file_size(dir_ / "out.exe"), tagged.size());
      names.erase("out.exe");
    }
    EXPECT_TRUE(names.empty()) << *names.begin();
  }
}

}  // namespace
}  // namespace exestub::tool
