/*
 * Runs the pack command in-process on files in a temporary folder and reads back what it wrote.
 * The fragment payload.rc is the way in: it names a file for each record id, and the helpers
 * follow those paths instead of guessing folder names. Exit codes are part of the contract: 0 for
 * success and help, 1 for a refused payload or an unreadable list, 2 for bad usage. After a
 * refusal the output folder must be just as it was before.
 */
#include "edition/payload_pack.h"
#include "cli/pack_arguments.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exestub/payload/payload_record.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;

// FILETIME of 2023-11-14 22:13:20 UTC (Unix time 1700000000).
constexpr uint64_t kFileTime1700000000 = 133444736000000000ull;

class PackTest : public test::TempDirTest {
 protected:
  std::string Path(const std::string& relative) const { return (dir_ / relative).string(); }

  // Creates the parent folders too, so tests can name nested files directly. Returns the full
  // path, ready to be used as an argument.
  std::string Write(const std::string& relative, const std::string& contents) {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(test::WriteFileBytes(p, contents)) << p;
    return p.string();
  }

  // Runs `exestub-tool pack` with these arguments; gives the exit code and
  // fills `err`.
  int Run(std::vector<std::string> args, std::string* err, const char* epoch = "1700000000") {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    char* text = nullptr;
    size_t size = 0;
    // The stream allocates its own buffer and updates text and size when it is flushed or closed.
    FILE* errStream = open_memstream(&text, &size);
    FILE* outStream = std::fopen("/dev/null", "w");
    const int code =
        RunPack(static_cast<int>(argv.size()), argv.data(), epoch, outStream, errStream);
    std::fclose(outStream);
    // Must come before text is read, since text and size are not up to date until then. The buffer
    // outlives the stream and is freed separately.
    std::fclose(errStream);
    *err = std::string(text, size);
    std::free(text);
    return code;
  }
};

using test::FilesBelow;
using test::ReadFileBytes;

// The path that the fragment in `out` names for record `id` ("" when it names none).
std::string RecordPath(const fs::path& out, uint32_t id) {
  const std::string fragment = ReadFileBytes(out / "payload.rc");
  // The leading newline ties the id to the start of a line, so 1000 is not found inside 11000. A
  // record on the very first line would not be found either.
  const std::string key = "\n" + std::to_string(id) + " RCDATA \"";
  const size_t at = fragment.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return fragment.substr(from, fragment.find('"', from) - from);
}

// The bytes of record `id` as the fragment in `out` names it.
std::string RecordBytes(const fs::path& out, uint32_t id) {
  const std::string path = RecordPath(out, id);
  return path.empty() ? "" : ReadFileBytes(path);
}

// Gives the full record: a header with the time and both lengths, then name and data without
// separators.
std::string ExpectedRecord(const std::string& name, const std::string& data, uint64_t fileTime) {
  std::string header(kPayloadHeaderSize, '\0');
  WritePayloadHeader(reinterpret_cast<uint8_t*>(header.data()), fileTime,
                     static_cast<uint32_t>(data.size()), static_cast<uint16_t>(name.size()));
  return header + name + data;
}

// Ids start at 1000 and follow the order of the arguments. A record keeps the last part of its
// path as its name, so in/pages/index.html becomes "index.html".
TEST_F(PackTest, WritesOneRecordPerFileInOrderAndTheFragment) {
  const std::string updater = Write("in/BrelixUpdater.exe", "MZ updater");
  const std::string page = Write("in/pages/index.html", "<html></html>");
  const std::string empty = Write("in/empty.gif", "");
  std::string err;
  ASSERT_EQ(Run({updater, page, empty, "-o", Path("out")}, &err), 0) << err;

  EXPECT_EQ(RecordBytes(dir_ / "out", 1000),
            ExpectedRecord("BrelixUpdater.exe", "MZ updater", kFileTime1700000000));
  EXPECT_EQ(RecordBytes(dir_ / "out", 1001),
            ExpectedRecord("index.html", "<html></html>", kFileTime1700000000));
  EXPECT_EQ(RecordBytes(dir_ / "out", 1002), ExpectedRecord("empty.gif", "", kFileTime1700000000));
  const std::string fragment = ReadFileBytes(dir_ / "out/payload.rc");
  EXPECT_NE(fragment.find("LANGUAGE 0, 0\n"), std::string::npos);
  // The records lie in one generation folder of the output folder, named by absolute paths.
  const fs::path records = fs::path(RecordPath(dir_ / "out", 1000)).parent_path();
  EXPECT_EQ(records.parent_path(), dir_ / "out");
  // rfind with position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(records.filename().string().rfind("records-", 0), 0u) << records;
  for (const char* id : {"1000", "1002"}) {
    EXPECT_NE(fragment.find(std::string(id) + " RCDATA \"" + (records / id).string() + ".rec\"\n"),
              std::string::npos)
        << fragment;
  }
  EXPECT_EQ(fragment.find("1003"), std::string::npos);
  // The fragment, three records and the lock file: no temporaries left.
  EXPECT_EQ(FilesBelow(dir_ / "out").size(), 5u);
  EXPECT_TRUE(fs::exists(dir_ / "out/.exestub-pack.lock"));
}

TEST_F(PackTest, TakesTheModificationTimeWithoutSourceDateEpoch) {
  const std::string updater = Write("BrelixUpdater.exe", "u");
  // The first entry is the access time, the second the modification time. Their different
  // fractions would show if the wrong one were taken.
  const timespec times[2] = {{1600000000, 0}, {1600000000, 1234567}};
  ASSERT_EQ(utimensat(AT_FDCWD, updater.c_str(), times, 0), 0);
  std::string err;
  ASSERT_EQ(Run({updater, "-o", Path("out")}, &err, nullptr), 0) << err;
  // 11644473600 is the number of seconds from 1601 to 1970. The 1234567 ns make 12345 whole steps
  // of 100 ns; the remaining 67 ns are dropped.
  const uint64_t expected = (1600000000ull + 11644473600ull) * 10000000ull + 12345;
  EXPECT_EQ(RecordBytes(dir_ / "out", 1000), ExpectedRecord("BrelixUpdater.exe", "u", expected));
}

// Relative entries start from the list's own folder, not the working directory, while absolute
// ones are taken as they are. Comment lines, empty lines and both kinds of line ending are mixed,
// and exactly two records must result.
TEST_F(PackTest, ReadsAListFileRelativeToItsFolder) {
  Write("lists/files/BrelixUpdater.exe", "u");
  const std::string absolute = Write("elsewhere/style.css", "body{}");
  const std::string list =
      Write("lists/payload.list",
            "# the updater first\r\nfiles/BrelixUpdater.exe\r\n\n" + absolute + "\n");
  std::string err;
  ASSERT_EQ(Run({"--list", list, "-o", Path("out")}, &err), 0) << err;
  EXPECT_EQ(RecordBytes(dir_ / "out", 1000),
            ExpectedRecord("BrelixUpdater.exe", "u", kFileTime1700000000));
  EXPECT_EQ(RecordBytes(dir_ / "out", 1001),
            ExpectedRecord("style.css", "body{}", kFileTime1700000000));
  EXPECT_EQ(RecordPath(dir_ / "out", 1002), "");
}

// Each row breaks one rule, and the message must contain both the offender and the rule. All rows
// share an output folder that already holds a good result, which no refusal may alter.
TEST_F(PackTest, RefusesABrokenPayloadAndWritesNothing) {
  struct Case {
    std::vector<std::string> files;  // relative to the test's folder; created unless `missing`
    std::string offender;            // the file the message must name
    std::string rule;                // a part of the message stating the rule
    const char* epoch = "1700000000";
  };
  const std::string u = "BrelixUpdater.exe";
  // One byte over the limit of 259. Common file systems do not allow such a name, so the file is
  // never created and the name must be refused before the file is opened.
  const std::string longName(260, 'n');
  const Case cases[] = {
      {{u, "dir/"}, "dir/", "file name is empty"},
      {{u, "x/" + longName}, longName, "longer than 259 bytes"},
      {{u, "caf\xc3\xa9.html"}, "caf", "outside printable 7-bit ASCII"},
      {{u, "a\tb.txt"}, "a\tb.txt", "control character"},
      {{u, "a\\b.txt"}, "a\\b.txt", "reserves"},
      {{u, "c:x.txt"}, "c:x.txt", "reserves"},
      {{u, "sub/."}, "sub/.", "ends in a dot or a blank"},
      {{u, "sub/.."}, "sub/..", "ends in a dot or a blank"},
      // Windows would write "readme" for "readme.", and a device for the last two.
      {{u, "readme."}, "readme.", "ends in a dot or a blank"},
      {{u, "notes.txt "}, "notes.txt ", "ends in a dot or a blank"},
      {{u, "nul.txt"}, "nul.txt", "device name"},
      {{u, "Com1"}, "Com1", "device name"},
      {{u, "what?.txt"}, "what?.txt", "reserves"},
      {{u, "a/Read.me", "b/READ.ME"}, "b/READ.ME", "without regard to case"},
      {{"a.txt"}, u, "exactly one is needed"},
      {{"brelixupdater.exe"}, u, "exactly one is needed"},
      {{u, "d/" + u}, "d/" + u, "exactly one is allowed"},
      {{"a.txt", u}, u, "must be the first"},
      {{u, "missing.txt"}, "missing.txt", "cannot be read"},
      {{u, "folder.txt"}, "folder.txt", "cannot be read"},
      {{u, "huge.bin"}, "huge.bin", "too large for the 32-bit dataSize"},
      // The limit alone, with the updater's record on top: one edition too large to start.
      {{u, "big.bin"}, "an edition carries at most 1610612736 bytes (1536 MiB)", "exit code 8"},
      {{u}, "SOURCE_DATE_EPOCH", "not a decimal number", "17e8"},
  };
  // A previous run's output must survive a refusal untouched.
  std::string err;
  // A payload that succeeds fills the output folder first, so the comparison in the loop has
  // something to lose.
  const std::string previous = Write("previous/BrelixUpdater.exe", "old");
  ASSERT_EQ(Run({previous, "-o", Path("out")}, &err), 0) << err;
  // Makes folder.txt a directory by placing a file in it; it exists but cannot be read as a file.
  Write("folder.txt/inside", "");
  // Sparse: 4 GiB, one byte more than dataSize holds.
  fs::resize_file(Write("huge.bin", ""), 0x100000000ull);
  // Exactly 1536 MiB, which fits the 32-bit size. The headers, the names and the updater's own
  // data push the total over the edition limit.
  fs::resize_file(Write("big.bin", ""), 1536ull << 20);
  // Taken after the good run and before the first refusal; every row is compared with this same
  // state.
  const auto before = FilesBelow(dir_ / "out");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule + " " + c.files.back());
    std::vector<std::string> args;
    for (const std::string& f : c.files) {
      if (f == "folder.txt" || f == "huge.bin" || f == "big.bin") {
        args.push_back(Path(f));  // prepared above
        continue;
      }
      const std::string name = f.substr(f.find_last_of('/') + 1);
      // Skips names that cannot be made as a file: empty, a dot entry, or over 255 bytes. Their
      // paths are still passed on, so the rule has to be found from the name alone.
      const bool creatable =
          f != "missing.txt" && !name.empty() && name != "." && name != ".." && name.size() <= 255;
      args.push_back(creatable ? Write("case/" + f, "x") : Path("case/" + f));
    }
    args.insert(args.end(), {"-o", Path("out")});
    // 1 and not 2: the command line is well formed, and the payload is what gets refused.
    EXPECT_EQ(Run(args, &err, c.epoch), 1);
    EXPECT_NE(err.find(c.offender), std::string::npos) << err;
    EXPECT_NE(err.find(c.rule), std::string::npos) << err;
    EXPECT_EQ(FilesBelow(dir_ / "out"), before);
    // Clears the row's inputs so that files from one row cannot affect the next.
    fs::remove_all(dir_ / "case");
  }
}

// In order: no output folder, no files, -o without a value, files together with --list, -o given
// twice, an unknown option. An unreadable list is not a usage error and gives 1.
TEST_F(PackTest, RefusesBadUsage) {
  const std::string updater = Write("BrelixUpdater.exe", "u");
  const std::vector<std::vector<std::string>> cases = {
      {updater},
      {"-o", Path("out")},
      {updater, "-o"},
      {updater, "--list", Path("l"), "-o", Path("out")},
      {updater, "-o", Path("out"), "-o", Path("out2")},
      {"--bogus", updater, "-o", Path("out")},
  };
  for (const auto& args : cases) {
    std::string err;
    EXPECT_EQ(Run(args, &err), 2);
    EXPECT_FALSE(err.empty());
  }
  std::string err;
  EXPECT_EQ(Run({"--list", Path("no-such.list"), "-o", Path("out")}, &err), 1);
  EXPECT_NE(err.find("no-such.list"), std::string::npos);
  EXPECT_EQ(Run({"--help"}, &err), 0);
  // Checked after all the runs, so neither a usage error, a missing list nor the help text may
  // create the folder.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// Second 0 maps to the distance from 1601 to 1970. For 1700000000 the sum is 13344473600 seconds,
// times 10000000 steps each.
TEST(FileTimeFromSourceDateEpoch, ConvertsSecondsAndRefusesTheRest) {
  uint64_t fileTime = 0;
  std::string error;
  ASSERT_TRUE(FileTimeFromSourceDateEpoch("0", &fileTime, &error));
  EXPECT_EQ(fileTime, 116444736000000000ull);
  ASSERT_TRUE(FileTimeFromSourceDateEpoch("1700000000", &fileTime, &error));
  EXPECT_EQ(fileTime, kFileTime1700000000);
  // Signs, blanks, fractions and an empty string are refused, so digits are required throughout.
  // The last value has 20 digits and exceeds 64 bits; it must fail and not wrap round.
  for (const char* bad : {"", "-1", " 1", "1.5", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(FileTimeFromSourceDateEpoch(bad, &fileTime, &error));
  }
}

}  // namespace
}  // namespace exestub::tool
