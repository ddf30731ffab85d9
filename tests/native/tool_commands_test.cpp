// inspect, verify, extract and finish as a person runs them: exit codes, where the messages go,
// and that a refused input leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

#include "pe_fixture.h"
#include "resource_image_builder.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;

using Outcome = test::ToolOutcome;
using test::ReadFileBytes;

// Each test works in its own `dir_` and judges the tool from outside: by exit code, by what
// arrives on each of the two streams, and by the files on disk afterwards.
class ToolCommands : public test::TempDirTest {
 protected:
  // Returns the full path so that a test can put it straight into a command line. A failed write
  // is recorded with EXPECT, since gtest's ASSERT macros need a function returning void, so the
  // test runs on after it.
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(test::WriteFileBytes(dir_ / name, bytes)) << name;
    return dir_ / name;
  }

  // Runs exestub-tool with `args`, its output and messages caught.
  static Outcome Run(const std::vector<std::string>& args) {
    return test::RunTool(EXESTUB_TOOL_PATH, args);
  }
};

// One image goes through all four commands in turn. finish comes last because without -o it
// rewrites the image in place, and the steps before it are meant to see the image as built.
TEST_F(ToolCommands, WorkOnAValidEdition) {
  const fs::path image = Write("e.exe", test::BuildResourceImage(test::EditionResources()).bytes);
  Outcome inspect = Run({"inspect", image});
  EXPECT_EQ(inspect.exitCode, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("\"BrelixUpdater.exe\""), std::string::npos) << inspect.out;

  Outcome json = Run({"inspect", "--json", image});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // The output parses as JSON.
  Write("report.json", std::vector<uint8_t>(json.out.begin(), json.out.end()));
  // The shell's status is 0 only when python3 was found and accepted the file, so this test needs
  // python3 on the PATH. The reformatted JSON is thrown away; the tool's own output is shown on
  // failure instead.
  EXPECT_EQ(
      std::system(
          ("python3 -m json.tool " + (dir_ / "report.json").string() + " >/dev/null").c_str()),
      0)
      << json.out;

  Outcome verify = Run({"verify", image});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.err, "");

  fs::create_directory(dir_ / "out");
  Outcome extract = Run({"extract", image, dir_ / "out"});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  // An exact comparison: the extracted file holds the payload bytes alone, with nothing of the
  // record that carried them.
  EXPECT_EQ(ReadFileBytes(dir_ / "out" / "BrelixUpdater.exe"), "MZ updater");

  Outcome finish = Run({"finish", image, "--rcdata-codepage", "1252"});
  EXPECT_EQ(finish.exitCode, 0) << finish.err;
}

TEST_F(ToolCommands, VerifyPrintsOneLinePerFault) {
  std::vector<test::FixtureResource> resources = test::EditionResources();
  // Two faults are planted here, and --signed on an image built without a certificate adds the
  // third, so verify has to go on after the first fault it finds.
  resources[0].codePage = 0;
  resources[1].codePage = 0;
  const fs::path image = Write("e.exe", test::BuildResourceImage(resources).bytes);
  const Outcome verify = Run({"verify", image, "--signed"});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_EQ(verify.out, "");
  const std::string prefix = image.string() + ": ";
  // The whole text is compared, which also fixes the order: the resources by ascending ID, then
  // the certificate table. Each line repeats the image path, so it can be understood by itself.
  EXPECT_EQ(verify.err, prefix + "RT_RCDATA 1000: code page 0, not 1252\n" + prefix +
                            "RT_RCDATA 1001: code page 0, not 1252\n" + prefix +
                            "no certificate table (the image is not signed)\n");
}

// Every step that makes or changes an edition refuses one whose message the bootstrap cannot
// format (it would crash inside FormatMessageW), and leaves it as it was.
TEST_F(ToolCommands, RefuseAnEditionWhoseMessageCannotBeFormatted) {
  std::vector<test::FixtureResource> resources = test::EditionResources();
  // A string table block holds 16 strings, and block n starts at ID (n - 1) * 16. Slot 3 of block
  // 459 is therefore 458 * 16 + 3 = 7331, the number expected in the message below.
  resources[3].data = test::StringBlock({{2, u"Caption"}, {3, u"Erreur %1!s!"}});
  const std::vector<uint8_t> bytes =
      test::BuildResourceImage(resources, test::CertificateEntry(300)).bytes;
  const fs::path image = Write("e.exe", bytes);
  const std::string fault = "string 7331: the message has %1!s!";
  const std::vector<std::vector<std::string>> commands = {
      {"finish", image, "--rcdata-codepage", "1252"},
      {"tag", image, "web", "-o", dir_ / "tagged.exe"},
      {"verify", image},
  };
  // The commands share one image file, so comparing its bytes after each run also ensures that the
  // next command starts from the same input.
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    const Outcome outcome = Run(command);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(fault), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    // Compared inside EXPECT_TRUE so that a failure does not print two binary images.
    EXPECT_TRUE(ReadFileBytes(image) == std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(fs::exists(dir_ / "tagged.exe"));
  }
}

// tag with and without --checksum, verify and inspect agree on the CheckSum of every tagged copy.
TEST_F(ToolCommands, TagVerifyAndInspectAgreeOnTheCheckSum) {
  const test::FixtureImage signedImage =
      test::BuildResourceImage(test::EditionResources(), test::CertificateEntry(300));
  const fs::path original = Write("signed.exe", signedImage.bytes);
  const uint32_t signedChecksum = test::GetLe32(signedImage.bytes, signedImage.checksumOffset);
  struct Case {
    const char* name;
    const char* from;  // the image tagged
    bool own;          // with --checksum
    const char* matches;
  };
  // The order of the rows matters: c.exe is made from b.exe and d.exe from a.exe, so each source
  // must already have been written by an earlier row. Between them the rows cover both settings of
  // --checksum, on the signed image and on copies already tagged.
  const Case cases[] = {
      {"a.exe", "signed.exe", false, "untagged"},
      {"b.exe", "signed.exe", true, "own"},
      {"c.exe", "b.exe", false, "untagged"},  // tagged again, from a copy with its own CheckSum
      {"d.exe", "a.exe", true, "own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tag = {"tag", (dir_ / c.from).string(), std::string("t-") + c.name,
                                    "-o", (dir_ / c.name).string()};
    if (c.own) tag.push_back("--checksum");
    ASSERT_EQ(Run(tag).exitCode, 0);
    const Outcome verify = Run({"verify", (dir_ / c.name).string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    const Outcome json = Run({"inspect", "--json", (dir_ / c.name).string()});
    EXPECT_NE(json.out.find(std::string("\"matches\":\"") + c.matches + "\""), std::string::npos)
        << json.out;
    const Outcome text = Run({"inspect", (dir_ / c.name).string()});
    EXPECT_NE(text.out.find(c.own ? "the stored one is the image's own"
                                  : "the stored one is the image's without its tag block"),
              std::string::npos)
        << text.out;
    const std::string bytes = ReadFileBytes(dir_ / c.name);
    // The offset found in the signed image is used for the copies too. Without --checksum the
    // field must still hold the signed image's value, even in c.exe, whose source b.exe had a
    // CheckSum of its own.
    const uint32_t stored =
        test::GetLe32(std::vector<uint8_t>(bytes.begin(), bytes.end()), signedImage.checksumOffset);
    if (!c.own) {
      EXPECT_EQ(stored, signedChecksum);
    }
  }
  // Neither: a CheckSum changed by hand.
  std::string bytes = ReadFileBytes(dir_ / "a.exe");
  // Flipping the lowest bit of the field's first byte changes the stored value by exactly 1 and
  // leaves the rest of the copy alone.
  bytes[signedImage.checksumOffset] ^= 1;
  const fs::path stale = Write("stale.exe", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  const Outcome verify = Run({"verify", stale});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_NE(verify.err.find(" without the tag block"), std::string::npos) << verify.err;
  EXPECT_NE(Run({"inspect", "--json", stale}).out.find("\"matches\":\"neither\""),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(original),
            std::string(signedImage.bytes.begin(), signedImage.bytes.end()));
}

TEST_F(ToolCommands, RefuseBadFilesWithOneMessageAndNoOutput) {
  std::vector<uint8_t> random(4096);
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so every run tests the same bytes. Bits 16
  // to 23 are taken because the low bits of such a generator repeat after very few steps.
  for (uint8_t& byte : random) byte = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  std::vector<uint8_t> truncated = test::BuildResourceImage(test::EditionResources()).bytes;
  truncated.resize(0x300);  // inside .text: the resource directory lies beyond the end
  const std::string text = "this is not an image\n";
  // The first four fail by their content, the last two because there is no regular file to read at
  // that path.
  const fs::path inputs[] = {
      Write("random.bin", random),
      Write("truncated.exe", truncated),
      Write("text.txt", std::vector<uint8_t>(text.begin(), text.end())),
      Write("empty.exe", {}),
      dir_ / "missing.exe",
      dir_,  // a directory
  };
  fs::create_directory(dir_ / "out");
  for (const fs::path& input : inputs) {
    // The missing file and the directory have no bytes to compare, so they get an empty string
    // here and the comparison below is skipped for them.
    const std::string before = fs::is_regular_file(input) ? ReadFileBytes(input) : "";
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"inspect", input},
                                               {"inspect", "--json", input},
                                               {"verify", input},
                                               {"extract", input, dir_ / "out"},
                                               {"finish", input, "--rcdata-codepage", "1252"}}) {
      SCOPED_TRACE(command[0] + " " + input.filename().string());
      const Outcome outcome = Run(command);
      EXPECT_EQ(outcome.exitCode, 1);
      EXPECT_EQ(outcome.out, "");
      // rfind with position 0 can match only at the very start, so a result of 0 means the message
      // begins with this prefix.
      EXPECT_EQ(outcome.err.rfind("exestub-tool " + command[0] + ": ", 0), 0u) << outcome.err;
      // verify is held to this as well: its one line per fault is for images it can read, not for
      // files like these.
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      EXPECT_TRUE(fs::is_empty(dir_ / "out"));
      if (fs::is_regular_file(input)) {
        EXPECT_EQ(ReadFileBytes(input), before);
      }
    }
  }
}

TEST_F(ToolCommands, ExplainTheirUsage) {
  for (const char* command : {"inspect", "verify", "extract", "finish"}) {
    SCOPED_TRACE(command);
    const Outcome help = Run({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: exestub-tool ") + command, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    // The image is missing from this command line too, yet the message has to name the unknown
    // option. Exit code 2 marks a wrong command line, as opposed to 1 for an input that was
    // refused.
    const Outcome bad = Run({command, "--no-such-option"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("unknown option --no-such-option"), std::string::npos) << bad.err;
    const Outcome none = Run({command});
    EXPECT_EQ(none.exitCode, 2);
  }
}

}  // namespace
}  // namespace exestub::tool
