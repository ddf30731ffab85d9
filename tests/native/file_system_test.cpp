// The file-access layer on the platform it is built for (the same tests run natively and, for the
// Windows build of the tools, under Wine): whole replacements, views, links, Unicode and long
// paths.
#include "io/file_system.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "io/whole_file.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;

// Gives each test a new folder, named by clock ticks. create_directory returns false for a folder
// that is already there, so SetUp fails rather than share one.
class FileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("exestub-fs-" + std::to_string(ticks));
    ASSERT_TRUE(fs::create_directory(root_)) << root_;
  }
  void TearDown() override {
    // Errors are dropped, so a folder that cannot be removed does not fail the test; the guard
    // keeps remove_all away from an empty path.
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // The UTF-8 path of `name` below the test's folder.
  std::string Path(const std::string& name = "") const {
    // Names go in as UTF-8 through u8path, because on Windows a plain std::string would be read in
    // the ANSI code page.
    return name.empty() ? Utf8(root_) : Utf8(root_ / fs::u8path(name));
  }
  // u8string gives a std::string up to C++17; from C++20 on it is a std::u8string, and this would
  // not compile.
  static std::string Utf8(const fs::path& path) { return path.u8string(); }

  // A missing file reads as "", which the pending-file test relies on. Binary mode keeps Windows
  // from changing line ends.
  static std::string Read(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The stream is a temporary, so the file is closed and complete when the statement ends.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(fs::u8path(path), std::ios::binary) << bytes;
  }
  // Direct children only, as a set, because a directory gives its entries in no fixed order.
  std::set<std::string> Entries(const std::string& name = "") const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::u8path(Path(name)))) {
      names.insert(entry.path().filename().u8string());
    }
    return names;
  }

  fs::path root_;
};

TEST_F(FileSystemTest, APendingFileReplacesWholeOrLeavesNothing) {
  struct Case {
    const char* what;
    bool existing;
    bool commit;
  };
  const Case cases[] = {
      {"committed over a file", true, true},
      {"committed as a new file", false, true},
      {"discarded beside a file", true, false},
      {"discarded alone", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::u8path(Path("d")));
    fs::create_directory(fs::u8path(Path("d")));
    if (c.existing) Write(Path("d/out.bin"), "old bytes");
    Directory dir;
    std::string error;
    ASSERT_TRUE(dir.Open(Path("d"), &error)) << error;
    {
      // The block ends the life of the pending file: without a commit, its destructor must remove
      // the temporary file.
      PendingFile file;
      ASSERT_TRUE(file.Create(dir, 0644, &error)) << error;
      ASSERT_TRUE(file.Write("new", 3, &error)) << error;
      ASSERT_TRUE(file.WriteZeros(2, &error)) << error;
      // Zeros count as written bytes: 3 + 2.
      EXPECT_EQ(file.written(), 5u);
      // Until the rename, the old file is all a reader sees.
      EXPECT_EQ(Read(Path("d/out.bin")), c.existing ? "old bytes" : "");
      if (c.commit) {
        ASSERT_TRUE(file.Commit("out.bin", &error)) << error;
      }
    }
    const std::set<std::string> expected =
        c.commit || c.existing ? std::set<std::string>{"out.bin"} : std::set<std::string>{};
    // Also finds a temporary file left over after a commit or a discard.
    EXPECT_EQ(Entries("d"), expected);
    if (c.commit) {
      EXPECT_EQ(Read(Path("d/out.bin")), std::string("new\0\0", 5));
    } else if (c.existing) {
      EXPECT_EQ(Read(Path("d/out.bin")), "old bytes");
    }
  }
}

TEST_F(FileSystemTest, APendingFileIsPatchedInPlaceThroughItsView) {
  Directory dir;
  std::string error;
  ASSERT_TRUE(dir.Open(Path(), &error)) << error;
  PendingFile file;
  ASSERT_TRUE(file.Create(dir, 0644, &error)) << error;
  ASSERT_TRUE(file.Write("abcdef", 6, &error)) << error;
  uint8_t* view = nullptr;
  size_t size = 0;
  // The view covers all that has been written so far, and changes made through it are in the file
  // that Commit renames, with no second write.
  ASSERT_TRUE(file.Map(&view, &size, &error)) << error;
  ASSERT_EQ(size, 6u);
  view[0] = 'X';
  view[5] = 'Y';
  ASSERT_TRUE(file.Commit("patched", &error)) << error;
  EXPECT_EQ(Read(Path("patched")), "XbcdeY");
}

TEST_F(FileSystemTest, APendingFileAppendsAWholeFileOfTheSizeGiven) {
  Directory dir;
  std::string error;
  ASSERT_TRUE(dir.Open(Path(), &error)) << error;
  // Larger than one piece of the fallback copy, not a multiple of a page.
  std::string data(3 * 1024 * 1024 + 5, '\0');
  // The term i / 4096 makes neighbouring pages differ, so that two of them swapped or one repeated
  // is found: byte 1 is 7, byte 4097 is 8.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  Write(Path("source"), data);
  FileInfo seen;
  // AppendFile is given the identity seen here and must find the same file again when it opens the
  // path.
  ASSERT_TRUE(ExamineFile(Path("source"), false, &seen, &error)) << error;
  PendingFile file;
  ASSERT_TRUE(file.Create(dir, 0644, &error)) << error;
  ASSERT_TRUE(file.Write("head", 4, &error)) << error;
  ASSERT_TRUE(file.AppendFile(Path("source"), data.size(), seen.identity, &error)) << error;
  EXPECT_EQ(file.written(), 4 + data.size());
  ASSERT_TRUE(file.Write("tail", 4, &error)) << error;
  ASSERT_TRUE(file.Commit("copy", &error)) << error;
  // EXPECT_TRUE and not EXPECT_EQ, so that a failure does not print megabytes of data.
  EXPECT_TRUE(Read(Path("copy")) == "head" + data + "tail");

  // Not the file seen: of another size, another file renamed into its place, or a link there now
  // (even one to the file seen). Each is refused, and the temporary file is gone.
  Write(Path("other"), data);
  FileInfo otherSeen;
  // The same size and bytes as the source, so only the identity can tell them apart.
  ASSERT_TRUE(ExamineFile(Path("other"), false, &otherSeen, &error)) << error;
  struct Case {
    const char* name;
    std::string path;
    uint64_t size;
    FileIdentity identity;
  };
  std::vector<Case> cases = {
      {"another size", Path("source"), data.size() + 1, seen.identity},
      {"another file", Path("source"), data.size(), otherSeen.identity},
  };
  // All that may remain: a temporary file from a refused append would be a name too many.
  std::set<std::string> left = {"copy", "other", "source"};
  // Wine's CreateSymbolicLinkW makes nothing; the Linux build tests that row.
  std::error_code linked;
  fs::create_symlink(fs::u8path(Path("source")), fs::u8path(Path("link")), linked);
  // The error code alone does not prove success, since a call may report no error and still make
  // no link.
  if (!linked && fs::is_symlink(fs::symlink_status(fs::u8path(Path("link"))))) {
    cases.push_back({"a link", Path("link"), data.size(), seen.identity});
    left.insert("link");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroyed at the end of each round without a commit, which removes its temporary file.
    PendingFile other;
    ASSERT_TRUE(other.Create(dir, 0644, &error)) << error;
    error.clear();
    EXPECT_FALSE(other.AppendFile(c.path, c.size, c.identity, &error));
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
  EXPECT_EQ(Entries(), left);
}

TEST_F(FileSystemTest, AViewOpensRegularFilesOnly) {
  Write(Path("empty"), "");
  Write(Path("full"), "bytes");
  fs::create_directory(fs::u8path(Path("folder")));
  MappedFile file;
  std::string error;
  // An empty file is a case of its own, since mmap refuses a length of 0.
  ASSERT_TRUE(file.Open(Path("empty"), &error)) << error;
  EXPECT_EQ(file.size(), 0u);
  // The same object is opened again, so Open has to let go of the earlier view.
  ASSERT_TRUE(file.Open(Path("full"), &error)) << error;
  ASSERT_EQ(file.size(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), file.size()), "bytes");
  EXPECT_EQ(file.info().kind, FileKind::kRegular);
  for (const char* name : {"missing", "folder"}) {
    SCOPED_TRACE(name);
    error.clear();
    EXPECT_FALSE(file.Open(Path(name), &error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
}

#ifndef _WIN32
// Another program cutting a file short while it is mapped: the next read past the new end ends the
// tool with one line naming the file and exit code 1, not with SIGBUS, and removes the pending
// temporary file. (Windows refuses to shorten a mapped file.)
TEST_F(FileSystemTest, AFileCutShortWhileMappedEndsTheToolWithOneLine) {
  // Three blocks of 64 KiB, so that the last byte lies in a page far beyond the 100 bytes left
  // after truncate; a read within the page that remains would just give zeros.
  Write(Path("image"), std::string(3 * 65536, 'x'));
  // Runs in a child process. The exit codes tell the outcomes apart: 1 is the one wanted, 2 a
  // setup that failed, 3 or 4 a read that came back.
  EXPECT_EXIT(
      {
        Directory folder;
        PendingFile pending;
        MappedFile file;
        std::string error;
        if (!folder.Open(Path(), &error) || !pending.Create(folder, 0644, &error) ||
            !file.Open(Path("image"), &error) || truncate(Path("image").c_str(), 100) != 0) {
          _exit(2);
        }
        const volatile uint8_t* last = file.data() + file.size() - 1;
        _exit(*last == 'x' ? 3 : 4);
      },
      testing::ExitedWithCode(1), "^exestub-tool: '.*image' was cut short by another program");
  // The child's locals were never destroyed, so the pending file must have been removed on the way
  // out.
  EXPECT_EQ(Entries(), std::set<std::string>{"image"});
}
#endif

// What a killed run left is removed; a live run's file, a young one (its creator may not have
// locked it yet), other names and links stay.
TEST_F(FileSystemTest, StaleTemporaryFilesOfKilledRunsAreRemoved) {
  Directory dir;
  std::string error;
  ASSERT_TRUE(dir.Open(Path(), &error)) << error;
  PendingFile live;
  ASSERT_TRUE(live.Create(dir, 0644, &error)) << error;
  ASSERT_TRUE(live.Write("x", 1, &error)) << error;
  // Taken before the other files exist, so the only entry is the live temporary file.
  const std::set<std::string> liveOnly = Entries();
  ASSERT_EQ(liveOnly.size(), 1u);
  const std::string liveName = *liveOnly.begin();
  EXPECT_TRUE(IsPendingFileName(liveName)) << liveName;
  // Only the first has both a fitting name and an old time. The second fits but stays young; the
  // third is too short, the fourth has capitals and the fifth lacks the prefix.
  const char* orphans[] = {".exestub-aaaaaaaa.tmp", ".exestub-young000.tmp", ".exestub-short.tmp",
                           ".exestub-AAAAAAAA.tmp", "keep.tmp"};
  for (const char* name : orphans) Write(Path(name), "left behind");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code ignored;  // Windows refuses to touch the live file's time: it is young then
  // The live file is aged too, so that only its lock can save it, and the young one is left out.
  for (const std::string& name : {std::string(orphans[0]), std::string(orphans[2]),
                                  std::string(orphans[3]), std::string(orphans[4]), liveName}) {
    fs::last_write_time(fs::u8path(Path(name)), old, ignored);
  }
  std::error_code linked;  // Wine's CreateSymbolicLinkW makes nothing
  fs::create_symlink(fs::u8path(Path("keep.tmp")), fs::u8path(Path(".exestub-link0000.tmp")),
                     linked);
  // Whatever was there apart from the first orphan, including the link if one was made.
  std::set<std::string> expected = Entries();
  expected.erase(orphans[0]);
  dir.RemoveStaleTemporaryFiles();
  EXPECT_EQ(Entries(), expected);
  // Still usable after the sweep: the commit would fail had its file been removed.
  ASSERT_TRUE(live.Commit("done", &error)) << error;
  EXPECT_EQ(Read(Path("done")), "x");
}

TEST_F(FileSystemTest, UnicodeAndLongPathsWork) {
  // Beyond MAX_PATH (260) in characters, with letters from outside every ANSI code page.
  std::string deep = "\xC3\xA9t\xC3\xA9 \xD0\x96 \xE6\x97\xA5\xE6\x9C\xAC";
  // Twelve levels of 25 characters give 300 on their own, while each name stays short enough for a
  // file system's limit on one name.
  for (int i = 0; i < 12; ++i) deep += "/" + std::string(24, static_cast<char>('a' + i));
  const std::string folder = Path(deep);
  size_t characters = 0;
  // Counts characters, not bytes: the bytes 10xxxxxx that continue a UTF-8 character are left out.
  for (const char c : folder) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  ASSERT_GT(characters, 300u);
  std::string error;
  ASSERT_TRUE(MakeDirectories(folder, &error)) << error;
  const std::string file = JoinPath(folder, "\xE6\x96\x87\xE4\xBB\xB6.bin");
  ASSERT_TRUE(ReplaceWholeFile(file, {'o', 'k'}, &error, Path())) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(file, &bytes, &error)) << error;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'o', 'k'}));
  FileInfo info;
  ASSERT_TRUE(ExamineFile(file, false, &info, &error)) << error;
  EXPECT_EQ(info.kind, FileKind::kRegular);
  EXPECT_EQ(info.size, 2u);
  Directory dir;
  std::vector<std::string> names;
  ASSERT_TRUE(dir.Open(folder, &error)) << error;
  ASSERT_TRUE(dir.List(&names, &error)) << error;
  // The name has to come back in the same UTF-8 bytes it was made with.
  EXPECT_EQ(names, std::vector<std::string>{"\xE6\x96\x87\xE4\xBB\xB6.bin"});
}

TEST_F(FileSystemTest, IdentityTellsOneFileUnderTwoNames) {
  Write(Path("a"), "x");
  // The same content as "a", but a file of its own.
  Write(Path("c"), "x");
  std::error_code linked;
  fs::create_hard_link(fs::u8path(Path("a")), fs::u8path(Path("b")), linked);
  if (linked) GTEST_SKIP() << "no hard links here: " << linked.message();
  FileInfo a, b, c;
  std::string error;
  ASSERT_TRUE(ExamineFile(Path("a"), true, &a, &error)) << error;
  ASSERT_TRUE(ExamineFile(Path("b"), true, &b, &error)) << error;
  ASSERT_TRUE(ExamineFile(Path("c"), true, &c, &error)) << error;
  EXPECT_EQ(a.identity, b.identity);
  EXPECT_NE(a.identity, c.identity);
  EXPECT_EQ(a.links, 2u);
  std::string target;
  // A commit replaces one name by a rename; the other name would keep the old bytes, so such an
  // output is refused.
  EXPECT_FALSE(ResolveOutputPath(Path("b"), &target, &error));
  EXPECT_NE(error.find("hard links"), std::string::npos) << error;
  ASSERT_TRUE(ResolveOutputPath(Path("c"), &target, &error)) << error;
  EXPECT_EQ(target, Path("c"));
  // A path where nothing exists yet is a valid output.
  ASSERT_TRUE(ResolveOutputPath(Path("new"), &target, &error)) << error;
}

TEST_F(FileSystemTest, LinksAreSeenNotFollowedExceptAsOutputs) {
  Write(Path("real"), "x");
  std::error_code linked;
  fs::create_symlink(fs::u8path(Path("real")), fs::u8path(Path("link")), linked);
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  Directory dir;
  FileInfo info;
  std::string error;
  ASSERT_TRUE(dir.Open(Path(), &error)) << error;
  ASSERT_TRUE(dir.Examine("link", &info, &error)) << error;
  EXPECT_EQ(info.kind, FileKind::kLink);
  // With true the link is followed; with false the link itself would be examined.
  ASSERT_TRUE(ExamineFile(Path("link"), true, &info, &error)) << error;
  EXPECT_EQ(info.kind, FileKind::kRegular);
  std::string target;
  ASSERT_TRUE(ResolveOutputPath(Path("link"), &target, &error)) << error;
  FileInfo real;
  // Held against the real file by identity, as the resolved path may be spelled another way.
  ASSERT_TRUE(ExamineFile(target, false, &info, &error)) << error;
  ASSERT_TRUE(ExamineFile(Path("real"), false, &real, &error)) << error;
  EXPECT_EQ(info.identity, real.identity);
  // Removing the link leaves what it leads to.
  EXPECT_TRUE(dir.RemoveFile("link"));
  EXPECT_EQ(Read(Path("real")), "x");
}

TEST_F(FileSystemTest, FreshFoldersAreNewEveryTime) {
  Directory dir;
  std::string error;
  ASSERT_TRUE(dir.Open(Path(), &error)) << error;
  std::set<std::string> made;
  for (int i = 0; i < 20; ++i) {
    std::string name;
    ASSERT_TRUE(dir.MakeFreshDirectory("gen-", &name, &error)) << error;
    // rfind from position 0 matches only at the start, so this tests the prefix.
    EXPECT_EQ(name.rfind("gen-", 0), 0u) << name;
    // insert gives false for a name already made.
    EXPECT_TRUE(made.insert(name).second) << name;
  }
  EXPECT_EQ(Entries(), made);
  for (const std::string& name : made) EXPECT_TRUE(dir.RemoveEmptyDirectory(name));
  EXPECT_TRUE(Entries().empty());
}

// The one writer of every command's output, by its rules: what it replaces, what it refuses, and
// where its temporary file lives while it writes.
using OutputFileTest = FileSystemTest;

// Each case builds one situation and calls Begin. A refusal must come from Begin, before anything
// is written, and leave the folder as it was; otherwise the bytes go to the case's `written` path
// on Commit.
TEST_F(OutputFileTest, ReplacesOrRefusesByOneSetOfRules) {
#ifdef _WIN32
  const std::string sep = "\\";  // the form Explorer and PowerShell give
#else
  const std::string sep = "/";
#endif
  enum Setup { kNothing, kOld, kHardLink, kSymlink, kInput, kInputByLink, kFolder };
  struct Case {
    const char* what;
    Setup setup;
    const char* given;    // below the test's folder, '/' as `sep`
    const char* written;  // the file that gets the new bytes, or null when refused
    const char* fault;    // a part of the refusal
  };
  const Case cases[] = {
      {"a new file", kNothing, "out/a.exe", "out/a.exe", nullptr},
      {"an existing file", kOld, "out/a.exe", "out/a.exe", nullptr},
      {"a file with a second name", kHardLink, "out/a.exe", nullptr, "hard links"},
      {"a symbolic link", kSymlink, "out/a.exe", "real/r.exe", nullptr},
      {"an input", kInput, "out/a.exe", nullptr, "is the input"},
      {"an input through a link", kInputByLink, "out/a.exe", nullptr, "is the input"},
      {"a folder of that name", kFolder, "out/a.exe", nullptr, "folder of that name"},
      {"a missing folder", kNothing, "none/a.exe", nullptr, "does not exist"},
      {"no file name", kNothing, "out/", nullptr, "names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::create_directories(root_ / "out");
    fs::create_directories(root_ / "real");
    std::vector<InputFile> inputs;
    if (c.setup == kOld || c.setup == kHardLink || c.setup == kInput)
      Write(Path("out/a.exe"), "old");
    if (c.setup == kFolder) fs::create_directory(root_ / "out" / "a.exe");
    if (c.setup == kHardLink) {
      std::error_code linked;
      fs::create_hard_link(root_ / "out" / "a.exe", root_ / "out" / "b.exe", linked);
      if (linked) continue;  // no hard links on this file system
    }
    if (c.setup == kSymlink || c.setup == kInputByLink) {
      Write(Path("real/r.exe"), "old");
      std::error_code linked;
      // The target is relative to the link's own folder, not to the current one, so the writer
      // must resolve it from there.
      fs::create_symlink(fs::path("..") / "real" / "r.exe", root_ / "out" / "a.exe", linked);
      // Wine makes no link (CreateSymbolicLinkW does nothing); the Linux build tests these rows.
      if (linked || !fs::is_symlink(root_ / "out" / "a.exe")) continue;
    }
    std::string error;
    if (c.setup == kInput || c.setup == kInputByLink) {
      FileInfo info;
      const std::string input = c.setup == kInput ? Path("out/a.exe") : Path("real/r.exe");
      ASSERT_TRUE(ExamineFile(input, true, &info, &error)) << error;
      // The identity decides, not the path: in the case through a link, the input is real/r.exe
      // and the output out/a.exe, two paths that lead to one file.
      inputs.push_back({input, info.identity});
    }
    std::string given = c.given;
    for (char& ch : given) {
      if (ch == '/') ch = sep[0];
    }
    given = Path() + sep + given;
    const auto before = Entries("out");

    OutputFile out;
    const bool begun = out.Begin(given, 0644, &error, inputs);
    if (c.written == nullptr) {
      EXPECT_FALSE(begun);
      EXPECT_NE(error.find(c.fault), std::string::npos) << error;
      EXPECT_EQ(Entries("out"), before);
      // Empty in the cases without a link; otherwise the input must still have its old bytes.
      EXPECT_TRUE(Entries("real").empty() || Read(Path("real/r.exe")) == "old");
      if (c.setup == kHardLink) {
        EXPECT_EQ(Read(Path("out/b.exe")), "old");
      }
      continue;
    }
    ASSERT_TRUE(begun) << error;
    // While it is written, the temporary file is in the target's folder, and only there.
    const std::string folder = std::string(c.written).substr(0, std::string(c.written).find('/'));
    const std::string other = folder == "out" ? "real" : "out";
    const auto during = Entries(folder);
    // A rename replaces a file in one step only within one file system, which the target's own
    // folder ensures.
    EXPECT_EQ(during.count(out.file().temporaryName()), 1u);
    EXPECT_EQ(Entries(other).count(out.file().temporaryName()), 0u);
    EXPECT_EQ(Entries().count(out.file().temporaryName()), 0u);
    ASSERT_TRUE(out.file().Write("new", 3, &error)) << error;
    ASSERT_TRUE(out.Commit(&error)) << error;
    EXPECT_EQ(Read(Path(c.written)), "new");
    EXPECT_EQ(Entries("out"), (std::set<std::string>{"a.exe"}));
    if (c.setup == kSymlink) {
      // The rename replaced the file behind the link and not the link.
      EXPECT_TRUE(fs::is_symlink(root_ / "out" / "a.exe"));
    }
  }
}

// A root keeps its separator, since "/a.exe" cut before it would leave no folder; a bare name gets
// "." instead of an empty folder. On Windows a drive root and a share root keep theirs too:
// "C:\b.exe" gives "C:\".
TEST_F(OutputFileTest, SplitsEveryPathFormAtItsLastSeparator) {
  struct Case {
    const char* path;
    const char* folder;  // null: refused
    const char* name;
  };
  const Case cases[] = {
      {"a.exe", ".", "a.exe"},
      {"d/a.exe", "d", "a.exe"},
      {"/a.exe", "/", "a.exe"},
      {"/d/e/a.exe", "/d/e", "a.exe"},
      {"d/", nullptr, nullptr},
      {"", nullptr, nullptr},
#ifdef _WIN32
      {"C:\\a\\b.exe", "C:\\a", "b.exe"},
      {"C:/a/b.exe", "C:/a", "b.exe"},
      {"C:\\a/b.exe", "C:\\a", "b.exe"},
      {"C:\\b.exe", "C:\\", "b.exe"},
      {"\\a\\b.exe", "\\a", "b.exe"},
      {"\\b.exe", "\\", "b.exe"},
      {"a\\b.exe", "a", "b.exe"},
      {".\\b.exe", ".", "b.exe"},
      {"\\\\?\\C:\\a\\b.exe", "\\\\?\\C:\\a", "b.exe"},
      {"\\\\?\\C:\\b.exe", "\\\\?\\C:\\", "b.exe"},
      {"\\\\server\\share\\b.exe", "\\\\server\\share\\", "b.exe"},
      {"\\\\server\\share\\d\\b.exe", "\\\\server\\share\\d", "b.exe"},
      {"\\\\?\\UNC\\server\\share\\b.exe", "\\\\?\\UNC\\server\\share\\", "b.exe"},
      {"C:\\a\\", nullptr, nullptr},
      {"C:b.exe", "C:", "b.exe"},  // in the drive's current folder
      {"C:a\\b.exe", "C:a", "b.exe"},
#else
      {"a\\b.exe", ".", "a\\b.exe"},  // a backslash is a name's character here
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string folder, name, error;
    const bool split = SplitOutputPath(c.path, &folder, &name, &error);
    ASSERT_EQ(split, c.folder != nullptr) << error;
    if (!split) continue;
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(OutputFileTest, AnOutputFolderIsCreatedAndRemovedAgainUnlessKept) {
  std::string error;
  {
    // The blocks matter: the destructor takes back the folders that Open created, unless Keep was
    // called before.
    OutputFolder kept;
    ASSERT_TRUE(kept.Open(Path("kept/deeper"), &error)) << error;
    kept.Keep();
  }
  EXPECT_TRUE(fs::is_directory(root_ / "kept" / "deeper"));
  {
    // A failed command: the folders it made go, deepest first, and the one that was there stays.
    OutputFolder failed;
    // A trailing separator is accepted here, unlike in SplitOutputPath, where it means that the
    // file name is missing.
    ASSERT_TRUE(failed.Open(Path("kept/new/deeper/"), &error)) << error;
    EXPECT_TRUE(fs::is_directory(root_ / "kept" / "new" / "deeper"));
  }
  EXPECT_EQ(Entries("kept"), (std::set<std::string>{"deeper"}));
  {
    // Not empty: it stays, and so does its parent.
    OutputFolder failed;
    ASSERT_TRUE(failed.Open(Path("made/deeper"), &error)) << error;
    // Makes the folder non-empty, so the clean-up must stop there and leave the file alone.
    Write(Path("made/deeper/file"), "x");
  }
  EXPECT_EQ(Read(Path("made/deeper/file")), "x");
  Write(Path("file"), "x");
  OutputFolder blocked;
  // A file stands where the folder should be, and the error has to name it.
  EXPECT_FALSE(blocked.Open(Path("file"), &error));
  EXPECT_NE(error.find("file"), std::string::npos) << error;
}

}  // namespace
}  // namespace exestub::tool
