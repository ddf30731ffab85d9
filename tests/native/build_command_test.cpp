// exestub-tool build as a user runs it: the tool alone, with its built-in bootstrap.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "edition/image_report.h"
#include "edition/image_verify.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;
using test::FilesBelow;
using test::ReadFileBytes;
using test::RunTool;
using test::ToolOutcome;
using test::WriteFileBytes;

// Gives each test a payload folder of four small files and an empty output folder beside it. Tests
// build through the real tool in a process of its own and judge it by exit code, printed text and
// the files left behind. Because `out_` starts empty, a refused build can be checked by finding
// nothing there.
class BuildCommandTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // Has to come first: the paths below are made under the base class's `dir_`.
    TempDirTest::SetUp();
    // A fixed time stamp, without which two builds could not be compared byte for byte. The last
    // argument replaces a value already set in the environment the tests were started from.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    payload_ = dir_ / "payload";
    fs::create_directory(payload_);
    // The names are chosen for their order: 'B' sorts before 'a' by byte value but not when case
    // is ignored, and the updater has to be put first in spite of both. The empty file covers a
    // record without data.
    ASSERT_TRUE(WriteFileBytes(payload_ / "BrelixUpdater.exe", "MZ updater"));
    ASSERT_TRUE(WriteFileBytes(payload_ / "a.txt", "lower"));
    ASSERT_TRUE(WriteFileBytes(payload_ / "B.txt", "upper"));
    ASSERT_TRUE(WriteFileBytes(payload_ / "empty.gif", ""));
    out_ = dir_ / "out";
    fs::create_directory(out_);
  }
  void TearDown() override {
    // The variable belongs to the whole test process, so it would otherwise reach tests that run
    // later. Removing it twice does no harm, which matters as one test removes it itself.
    unsetenv("SOURCE_DATE_EPOCH");
    TempDirTest::TearDown();
  }

  ToolOutcome Build(std::vector<std::string> args, const std::string& output) {
    // The fixed words go in front, since `args` may hold a `--` and file names, behind which `-o`
    // would no longer be read as an option.
    args.insert(args.begin(), {"build", "-o", output});
    // A tool that waits on an input (a FIFO) is ended rather than left to hang the test.
    return RunTool(EXESTUB_TOOL_PATH, args, [] { alarm(30); });
  }

  fs::path payload_;
  fs::path out_;
};

// An .ico of `count` entries that all point at one BMP image of `imageSize` bytes (at least 40).
std::string IconFile(uint16_t count, uint32_t imageSize) {
  std::string ico;
  // Appends the low `bytes` bytes of `value`, lowest first, as the .ico format stores its numbers.
  const auto put = [&ico](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) ico.push_back(static_cast<char>(value >> (8 * i)));
  };
  // The 6-byte header: a reserved zero, type 1 for icons, and the number of entries.
  put(0, 2), put(1, 2), put(count, 2);
  // The image follows the header and the 16-byte entries: with one entry it starts at 22, with
  // 1,950 at 31,206.
  const uint32_t imageOffset = 6 + 16u * count;
  for (uint16_t i = 0; i < count; ++i) {
    // One entry: width and height of 16, a 2-byte zero for the colour count and the reserved byte,
    // 1 plane, 32 bits per pixel, then the image's size and place. As each entry names the same
    // place, the file stays small while the sizes it declares add up.
    put(16, 1), put(16, 1), put(0, 2), put(1, 2), put(32, 2), put(imageSize, 4),
        put(imageOffset, 4);
  }
  put(40, 4);  // BITMAPINFOHEADER's size: a BMP image
  ico.resize(imageOffset + imageSize, '\0');
  return ico;
}

ImageReport Report(const std::string& bytes) {
  // As with a failed EXPECT elsewhere, a report that could not be read is still returned, so later
  // checks may fail as a consequence of the first.
  ImageReport report;
  std::string error;
  EXPECT_TRUE(ReadImageReport(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &report,
                              &error))
      << error;
  return report;
}

// The records the edition at `path` carries, raw or in its container, as "name=data " each.
std::string RecordsOf(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  const ImageReport report = Report(bytes);
  std::string out;
  // The two forms count offsets from different starts: a container's records index its decoded
  // data, raw records index the file itself. Neither branch sorts, so comparing the results also
  // compares the order of the records.
  if (report.container) {
    // Checked before the records are read, since their offsets only make sense in data that was
    // decoded in full.
    EXPECT_EQ(report.container->decodeFault, "");
    for (const RecordInfo& r : report.container->records) {
      const auto* data = report.container->decoded.data() + r.dataOffset;
      out += r.name + "=" + std::string(data, data + r.dataSize) + " ";
    }
    return out;
  }
  for (const ResourceInfo& info : report.resources) {
    // An edition holds other resources too; only those recognised as payload records have a
    // `record` to read.
    if (info.recordKind != PayloadRecordKind::kRecord) continue;
    out +=
        info.record.name + "=" + bytes.substr(info.record.dataOffset, info.record.dataSize) + " ";
  }
  return out;
}

// Keeps the order in which the report lists the resources, so callers compare against an ordered
// list of ids.
std::vector<uint16_t> RcdataIds(const ImageReport& report) {
  std::vector<uint16_t> ids;
  for (const ResourceInfo& info : report.resources) {
    if (IsId(info.entry.type, kRtRcdata)) ids.push_back(info.entry.name.id);
  }
  return ids;
}

TEST_F(BuildCommandTest, MakesAVerifiedEditionFromAFolderTheSameEachTime) {
  const std::string first = (out_ / "first.exe").string();
  const ToolOutcome built = Build(
      {"--payload", payload_.string(), "--caption", "Mon outil", "--message", "Erreur 0x%1!x!."},
      first);
  // Fatal, as the rest of the test reads the file this build should have made.
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_EQ(built.err, "");
  const ToolOutcome verified = RunTool(EXESTUB_TOOL_PATH, {"verify", first});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;

  const std::string bytes = ReadFileBytes(first);
  const ImageReport report = Report(bytes);
  // The updater first, the rest in byte order of their names ('B' before 'a'): by default all in
  // the one container, RT_RCDATA 1000, and no record as a resource of its own.
  EXPECT_EQ(RecordsOf(first), "BrelixUpdater.exe=MZ updater B.txt=upper a.txt=lower empty.gif= ");
  EXPECT_EQ(RcdataIds(report), std::vector<uint16_t>{1000});
  EXPECT_EQ(report.pe.sections.back().pointerToRawData % 4096, 0u);

  // The same inputs give the same bytes; so does starting from the edition itself, whose
  // resources are replaced.
  const std::string second = (out_ / "second.exe").string();
  ASSERT_EQ(Build({"--payload", payload_.string(), "--caption", "Mon outil", "--message",
                   "Erreur 0x%1!x!."},
                  second)
                .exitCode,
            0);
  // Compared inside EXPECT_TRUE, which reports a plain false; EXPECT_EQ would print both binaries
  // on a mismatch.
  EXPECT_TRUE(ReadFileBytes(second) == bytes);
  const std::string third = (out_ / "third.exe").string();
  ASSERT_EQ(Build({"--stub", first, "--payload", payload_.string(), "--caption", "Mon outil",
                   "--message", "Erreur 0x%1!x!."},
                  third)
                .exitCode,
            0);
  EXPECT_TRUE(ReadFileBytes(third) == bytes);
  // Without a fixed time stamp the records carry the files' times, and the rest stays.
  unsetenv("SOURCE_DATE_EPOCH");
  // Only success is checked here: the records now carry file times, so the bytes need not match
  // the earlier builds.
  ASSERT_EQ(Build({"--payload", payload_.string()}, (out_ / "fourth.exe").string()).exitCode, 0);
}

TEST_F(BuildCommandTest, StoreMakesARawEditionAndLevelOnlyChangesTheFrame) {
  // The long run of one letter gives the compressor something to shrink and the levels something
  // to differ in, which the few bytes of the standard payload would hardly do.
  ASSERT_TRUE(WriteFileBytes(payload_ / "a.txt", std::string(20000, 'a') + "lower"));
  const std::string raw = (out_ / "raw.exe").string();
  ASSERT_EQ(Build({"--payload", payload_.string(), "--store"}, raw).exitCode, 0);
  const ImageReport stored = Report(ReadFileBytes(raw));
  EXPECT_FALSE(stored.container);
  // Stored raw, the four files take one RT_RCDATA resource each, numbered upwards from 1000, where
  // the container needs only 1000.
  EXPECT_EQ(RcdataIds(stored), (std::vector<uint16_t>{1000, 1001, 1002, 1003}));

  const std::string fast = (out_ / "fast.exe").string();
  const std::string best = (out_ / "best.exe").string();
  const ToolOutcome built = Build({"--payload", payload_.string(), "--level", "1"}, fast);
  ASSERT_EQ(built.exitCode, 0) << built.err;
  // The files hold 10 + 5 + 20,005 + 0 = 20,020 bytes, so the total of 20,152 includes 132 bytes
  // that are not file contents. A change to the payload or to what is stored with it changes this
  // number.
  EXPECT_NE(built.out.find("4 payload records compressed from 20152 to "), std::string::npos)
      << built.out;
  ASSERT_EQ(Build({"--payload", payload_.string(), "--level", "22"}, best).exitCode, 0);
  // Shows that `--level` reaches the compressor. Equal files here would let the checks below pass
  // without testing two different frames.
  EXPECT_NE(ReadFileBytes(fast), ReadFileBytes(best));
  // Whatever the level, the same records come out, and extract writes the same files as from the
  // raw edition.
  EXPECT_EQ(RecordsOf(fast), RecordsOf(raw));
  EXPECT_EQ(RecordsOf(best), RecordsOf(raw));
  for (const std::string& image : {raw, fast}) {
    SCOPED_TRACE(image);
    // A folder for each image, "extract-raw" and "extract-fast", so that files from the first run
    // cannot stand in for ones missing from the second.
    const fs::path dir = dir_ / ("extract-" + fs::path(image).stem().string());
    fs::create_directory(dir);
    const ToolOutcome extracted =
        RunTool(EXESTUB_TOOL_PATH, {"extract", image, "-o", dir.string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), std::string(20000, 'a') + "lower");
    EXPECT_EQ(ReadFileBytes(dir / "BrelixUpdater.exe"), "MZ updater");
    // The four payload files and nothing else; this also counts the empty one, whose contents are
    // not compared above.
    EXPECT_EQ(FilesBelow(dir).size(), 4u);
  }
}

TEST_F(BuildCommandTest, TakesAListFilesAndAStringsFile) {
  ASSERT_TRUE(
      WriteFileBytes(dir_ / "list.txt", "payload/BrelixUpdater.exe\n# skipped\npayload/a.txt\n"));
  // The doubled backslash puts a backslash and an 'n' into the file, inside the message; the plain
  // "\n" ends a line. The accented letters are there as UTF-8.
  ASSERT_TRUE(WriteFileBytes(dir_ / "strings.txt",
                             "caption = Outil\nmessage = Échec 0x%1!X!.\\n Réessayez.\n"));
  const std::string fromList = (out_ / "list.exe").string();
  const ToolOutcome list =
      Build({"--list", (dir_ / "list.txt").string(), "--strings", (dir_ / "strings.txt").string()},
            fromList);
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const std::string fromFiles = (out_ / "files.exe").string();
  const ToolOutcome files =
      Build({"--strings", (dir_ / "strings.txt").string(), "--",
             (payload_ / "BrelixUpdater.exe").string(), (payload_ / "a.txt").string()},
            fromFiles);
  ASSERT_EQ(files.exitCode, 0) << files.err;
  // Both builds name the same two files in the same order, so the way they were named must leave
  // no trace in the edition.
  EXPECT_TRUE(ReadFileBytes(fromList) == ReadFileBytes(fromFiles));
}

TEST_F(BuildCommandTest, RefusesWithOneMessageAndWritesNothing) {
  struct Case {
    const char* message;  // a part of the one line on stderr
    // Spoils the inputs for one case. `payload` is a copy made for that case, but `dir` is shared,
    // and what is written there stays until a later case overwrites it.
    std::function<void(const fs::path& payload, const fs::path& dir)> prepare;
    std::vector<std::string> args;  // behind --payload, unless the case names its own payload
  };
  const auto none = [](const fs::path&, const fs::path&) {};
  const std::string tooLong(256, 'x');
  const Case cases[] = {
      {"is a folder",
       [](const fs::path& p, const fs::path&) { fs::create_directory(p / "sub"); },
       {}},
      {"is a link",
       [](const fs::path& p, const fs::path&) { fs::create_symlink("a.txt", p / "link.txt"); },
       {}},
      {"Windows reserves in file names",
       [](const fs::path& p, const fs::path&) { ASSERT_TRUE(WriteFileBytes(p / "a:b", "x")); },
       {}},
      {"without regard to case",
       [](const fs::path& p, const fs::path&) { ASSERT_TRUE(WriteFileBytes(p / "A.TXT", "x")); },
       {}},
      {"no file of this name",
       [](const fs::path& p, const fs::path&) { fs::remove(p / "BrelixUpdater.exe"); },
       {}},
      {"%1 without a format", none, {"--message", "Erreur %1"}},
      {"%1!s!", none, {"--message", "Erreur %1!s!"}},
      {"the insert %2", none, {"--message", "Erreur %2!x!"}},
      {"the message is 256", none, {"--message", tooLong}},
      {"the caption is 256", none, {"--caption", tooLong}},
      {"the caption is empty", none, {"--caption", ""}},
      {"--caption: the text is not UTF-8", none, {"--caption", "caf\xe9"}},
      {"unknown key",
       [](const fs::path&, const fs::path& d) {
         // An ASSERT inside a lambda leaves only the lambda, so the case would still run, with the
         // file missing or stale.
         ASSERT_TRUE(WriteFileBytes(d / "strings.txt", "title = x\n"));
       },
       {"--strings", "STRINGS"}},
      {"not that of an .ico",
       [](const fs::path&, const fs::path& d) {
         ASSERT_TRUE(WriteFileBytes(d / "bad.ico", std::string(64, '\0')));
       },
       {"--icon", "ICON"}},
      {"no MZ signature",
       [](const fs::path&, const fs::path& d) {
         // Long enough for a DOS header, but all zeros, so it is the missing signature that is
         // refused and not the length.
         ASSERT_TRUE(WriteFileBytes(d / "stub.exe", std::string(64, '\0')));
       },
       {"--stub", "STUB"}},
      // 1,950 icon entries of one 1 MB image would make a 1.95 GB edition, too large to run.
      {"an edition's image holds at most",
       [](const fs::path&, const fs::path& d) {
         // The file itself takes only about 1 MB, 31,206 + 1,000,000 bytes. The size appears once
         // every entry gets its own copy: 1,950 times 1,000,000 bytes.
         ASSERT_TRUE(WriteFileBytes(d / "bad.ico", IconFile(1950, 1000000)));
       },
       {"--icon", "ICON"}},
      // A FIFO that nothing writes to is refused at once, not waited on.
      {"not a regular file", none, {"--icon", "FIFO"}},
      {"not a regular file", none, {"--strings", "FIFO"}},
      {"line 1: a carriage return inside the line",
       [](const fs::path&, const fs::path& d) {
         ASSERT_TRUE(WriteFileBytes(d / "strings.txt", "caption = a\rmessage = b %1!x!\r"));
       },
       {"--strings", "STRINGS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const fs::path payload = dir_ / "case";
    // The folder is made anew for each case, or the subfolder of the first would make the later
    // ones fail for the wrong reason.
    fs::remove_all(payload);
    fs::copy(payload_, payload);
    c.prepare(payload, dir_);
    std::vector<std::string> args = {"--payload", payload.string()};
    // `mkfifo` fails if the name exists, and the previous case left one; removing a name that is
    // not there is no error.
    fs::remove(dir_ / "fifo");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // Taken by value, because the placeholders are replaced by paths in the temporary folder,
    // which differ from run to run.
    for (std::string arg : c.args) {
      if (arg == "FIFO") arg = (dir_ / "fifo").string();
      if (arg == "STRINGS") arg = (dir_ / "strings.txt").string();
      if (arg == "ICON") arg = (dir_ / "bad.ico").string();
      if (arg == "STUB") arg = (dir_ / "stub.exe").string();
      args.push_back(arg);
    }
    const ToolOutcome outcome = Build(args, (out_ / "setup.exe").string());
    // 1 is the code for a fault in the inputs; a wrong command line ends with 2, as the last test
    // checks.
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    // One newline means one message: a fault must not set off a second complaint further on.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_TRUE(FilesBelow(out_).empty());
  }
  // The list file too, which stands in for --payload; and a link named as a payload file, which
  // is read as the entry named, never through a link.
  fs::create_symlink(payload_ / "a.txt", dir_ / "link.txt");
  // The FIFO is the one the last case of the loop above left in place. Neither row passes
  // `--payload`, as the tool takes the payload from one source only.
  const std::vector<std::string> otherSources[] = {
      {"--list", (dir_ / "fifo").string()},
      {"--", (payload_ / "BrelixUpdater.exe").string(), (dir_ / "link.txt").string()},
  };
  const char* messages[] = {"not a regular file", "link.txt: is a link; name the file it leads to"};
  // The two arrays run in parallel: each source belongs to the message at the same index.
  for (size_t i = 0; i < 2; ++i) {
    const ToolOutcome outcome = Build(otherSources[i], (out_ / "setup.exe").string());
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find(messages[i]), std::string::npos) << outcome.err;
    EXPECT_TRUE(FilesBelow(out_).empty());
  }
}

TEST_F(BuildCommandTest, WritesIntoAnExistingFolderOnly) {
  const ToolOutcome outcome =
      Build({"--payload", payload_.string()}, (out_ / "none" / "setup.exe").string());
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("the folder '" + (out_ / "none").string() + "' does not exist"),
            std::string::npos)
      << outcome.err;
  // The missing folder must not have been created on the way to the refusal either.
  EXPECT_TRUE(fs::is_empty(out_));
}

// A temporary file that a killed run left in the output's folder goes with the next build there.
TEST_F(BuildCommandTest, RemovesWhatAKilledRunLeftInItsFolder) {
  const fs::path orphan = out_ / ".exestub-dead0000.tmp";
  ASSERT_TRUE(WriteFileBytes(orphan, "half an edition"));
  // The file was written a moment ago; an hour is taken off its time so that it looks left behind
  // rather than in use by another build.
  fs::last_write_time(orphan, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const ToolOutcome outcome =
      Build({"--payload", payload_.string()}, (out_ / "setup.exe").string());
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(out_ / "setup.exe"));
}

// -o naming a file the build reads, under its own name or another (a hard link), is refused like
// any other fault, and that file stays as it was.
TEST_F(BuildCommandTest, RefusesAnOutputThatIsOneOfItsInputs) {
  ASSERT_TRUE(WriteFileBytes(dir_ / "list.txt", "payload/BrelixUpdater.exe\npayload/a.txt\n"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "strings.txt", "caption = Outil\n"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "my.ico", IconFile(1, 64)));
  // A second name for the same file: the paths differ, so comparing them as text would not reveal
  // that the output is an input.
  fs::create_hard_link(payload_ / "a.txt", dir_ / "a-link.txt");
  // Passed in each case, so that the strings file and the icon really are inputs when their turn
  // as output comes.
  const std::vector<std::string> inputs = {"--strings", (dir_ / "strings.txt").string(), "--icon",
                                           (dir_ / "my.ico").string()};
  struct Case {
    fs::path output;
    // Chooses between the two payload sources, which cannot be given together. The list file is an
    // input only when it is named by `--list`, so its own case needs this set.
    bool fromList;
  };
  const Case cases[] = {
      {payload_ / "a.txt", false},  {payload_ / "BrelixUpdater.exe", true},
      {dir_ / "a-link.txt", false}, {dir_ / "strings.txt", false},
      {dir_ / "my.ico", false},     {dir_ / "list.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.string());
    // Read before the build, as the file under test is also the one the tool is told to write.
    const std::string before = ReadFileBytes(c.output);
    std::vector<std::string> args = inputs;
    args.push_back(c.fromList ? "--list" : "--payload");
    args.push_back(c.fromList ? (dir_ / "list.txt").string() : payload_.string());
    const ToolOutcome outcome = Build(args, c.output.string());
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("the output must be another file"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_TRUE(ReadFileBytes(c.output) == before);
  }
}

TEST_F(BuildCommandTest, PrintsThePayloadPathsWithoutReadingTheFiles) {
  // The list names files that do not exist (yet): a build system asks before it makes them.
  const fs::path list = dir_ / "lists" / "payload.list";
  fs::create_directory(list.parent_path());
  ASSERT_TRUE(
      WriteFileBytes(list, "# the updater first\r\nBrelixUpdater.exe\r\n\n/abs/x.dll\nsub/y\n"));
  const std::string base = list.parent_path().string() + "/";
  // Relative entries of a list are printed with the list's folder in front and absolute ones
  // unchanged. A payload folder is printed in the order its records would have, the updater first,
  // and names given directly come back as they were given.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--list", list.string()}, base + "BrelixUpdater.exe\n/abs/x.dll\n" + base + "sub/y\n"},
      {{"--payload", payload_.string()},
       (payload_ / "BrelixUpdater.exe").string() + "\n" + (payload_ / "B.txt").string() + "\n" +
           (payload_ / "a.txt").string() + "\n" + (payload_ / "empty.gif").string() + "\n"},
      {{"missing", "BrelixUpdater.exe"}, "missing\nBrelixUpdater.exe\n"},
  };
  for (const auto& [args, printed] : cases) {
    SCOPED_TRACE(args[0]);
    // There is no `-o` here: nothing is written, so none is asked for, while a real build without
    // it is refused.
    std::vector<std::string> line = {"build", "--print-paths"};
    line.insert(line.end(), args.begin(), args.end());
    const ToolOutcome outcome = RunTool(EXESTUB_TOOL_PATH, line);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, printed);
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_TRUE(FilesBelow(out_).empty());
  const ToolOutcome missing =
      RunTool(EXESTUB_TOOL_PATH, {"build", "--print-paths", "--list", (dir_ / "none").string()});
  EXPECT_EQ(missing.exitCode, 1);
  // Nothing on standard output, so a caller that reads the paths from there gets no partial list.
  EXPECT_EQ(missing.out, "");
}

TEST_F(BuildCommandTest, RefusesAWrongCommandLine) {
  // The names need not exist, as these lines are to be refused for their form. Among the levels, 0
  // and 23 lie just outside the range, "19x" starts with a valid number but does not end there,
  // and the twenty nines exceed what 64 bits hold.
  const std::vector<std::vector<std::string>> lines = {
      {"build", "--payload", "x"},                                    // no -o
      {"build", "-o", "x.exe"},                                       // no payload
      {"build", "-o", "x.exe", "--payload", "x", "--list", "y"},      // two payloads
      {"build", "-o", "x.exe", "--payload", "x", "--icon"},           // a value missing
      {"build", "-o", "x.exe", "-o", "y.exe", "--payload", "x"},      // given twice
      {"build", "-o", "x.exe", "--payload", "x", "--colour", "red"},  // unknown
      {"build", "-o", "x.exe", "--payload", "x", "--level", "0"},     // levels are 1 to 22
      {"build", "-o", "x.exe", "--payload", "x", "--level", "23"},
      {"build", "-o", "x.exe", "--payload", "x", "--level", "-5"},
      {"build", "-o", "x.exe", "--payload", "x", "--level", "19x"},
      {"build", "-o", "x.exe", "--payload", "x", "--level", ""},
      {"build", "-o", "x.exe", "--payload", "x", "--level", "99999999999999999999"},
      {"build", "-o", "x.exe", "--payload", "x", "--store", "--level", "3"},
  };
  for (const auto& line : lines) {
    // The trace gives the number of words in the line, not the line itself; the rows with a single
    // bad level all show 7.
    SCOPED_TRACE(line.size());
    const ToolOutcome outcome = RunTool(EXESTUB_TOOL_PATH, line);
    EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
}  // namespace exestub::tool
