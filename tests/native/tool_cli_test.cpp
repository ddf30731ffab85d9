// exestub-tool's command line across every command, as people expect of such tools: --help on
// stdout with the exit codes, `help COMMAND`, exit code 2 and nothing on stdout for a wrong command
// line, "--" ending the options, -o for every command that writes, --json that parses, one line
// when verify passes, and --version.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "resource_image_builder.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;
using Outcome = test::ToolOutcome;
using test::ReadFileBytes;

struct Command {
  const char* name;
  bool writes;
  // Arguments naming an input file "-missing" behind "--" (and an output where one is needed).
  std::vector<std::string> dashOperand;
};

class ToolCli : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory(dir_ / "out");
    commands_ = {
        {"build", true, {"-o", Path("out/setup.exe"), "--", "-missing"}},
        {"extract", true, {"-o", Path("out"), "--", "-missing"}},
        {"finish", true, {"--", "-missing"}},
        {"inspect", false, {"--", "-missing"}},
        {"pack", true, {"-o", Path("out"), "--", "-missing"}},
        {"tag", true, {"--show", "--", "-missing"}},
        {"verify", false, {"--", "-missing"}},
    };
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  static Outcome Run(const std::vector<std::string>& args) {
    return test::RunTool(EXESTUB_TOOL_PATH, args);
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    EXPECT_TRUE(test::WriteFileBytes(dir_ / name, bytes));
    return Path(name);
  }

  // Whether `text` is one JSON document (python3's parser says so).
  bool ParsesAsJson(const std::string& text) const {
    const fs::path file = dir_ / "document.json";
    if (!test::WriteFileBytes(file, text)) return false;
    const std::string command =
        "python3 -c 'import json, sys; json.load(open(sys.argv[1]))' " + file.string();
    return std::system(command.c_str()) == 0;
  }

  static size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  std::vector<Command> commands_;
};

TEST_F(ToolCli, EveryCommandFollowsTheConventions) {
  // The tool's own table, as --help lists it: every command has its row here, and no other.
  const Outcome help = Run({"help"});
  ASSERT_EQ(help.exitCode, 0);
  std::vector<std::string> listed;
  std::istringstream lines(help.out.substr(help.out.find("commands:\n")));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    if (line.rfind("  ", 0) == 0) listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  std::vector<std::string> inTable;
  for (const Command& c : commands_) inTable.push_back(c.name);
  EXPECT_EQ(listed, inTable) << help.out;

  for (const Command& c : commands_) {
    SCOPED_TRACE(c.name);
    const Outcome own = Run({c.name, "--help"});
    EXPECT_EQ(own.exitCode, 0);
    EXPECT_EQ(own.err, "");
    EXPECT_EQ(own.out.rfind(std::string("usage: exestub-tool ") + c.name, 0), 0u) << own.out;
    EXPECT_NE(own.out.find("exit codes: 0"), std::string::npos) << own.out;
    EXPECT_NE(own.out.find(" --  "), std::string::npos) << "no word on --: " << own.out;
    if (c.writes) {
      EXPECT_NE(own.out.find("-o "), std::string::npos) << own.out;
    }
    EXPECT_EQ(Run({"help", c.name}).out, own.out);

    const Outcome wrong = Run({c.name, "--no-such-option"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err.rfind(std::string("exestub-tool ") + c.name + ": ", 0), 0u) << wrong.err;

    // Behind "--" a name starting with '-' is a file: the command fails on it, the command line
    // is right.
    std::vector<std::string> args = {c.name};
    args.insert(args.end(), c.dashOperand.begin(), c.dashOperand.end());
    const Outcome dash = Run(args);
    EXPECT_EQ(dash.exitCode, 1) << dash.err;
    EXPECT_EQ(dash.out, "");
    EXPECT_EQ(dash.err.rfind(std::string("exestub-tool ") + c.name + ": ", 0), 0u) << dash.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }

  EXPECT_EQ(Run({"help", "no-such-command"}).exitCode, 2);
  EXPECT_EQ(Run({"no-such-command"}).exitCode, 2);
  const Outcome bare = Run({});
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_EQ(bare.out, "");
  const Outcome version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("exestub-tool " EXESTUB_VERSION ", built from commit ", 0), 0u)
      << version.out;
  EXPECT_EQ(Lines(version.out), 1u);
}

TEST_F(ToolCli, VerifyGivesOneLineOrJson) {
  const test::FixtureImage valid = test::BuildResourceImage(test::EditionResources());
  std::vector<uint8_t> faulty = valid.bytes;
  faulty[valid.checksumOffset] ^= 1;
  const std::string good = Write("good.exe", valid.bytes);
  const std::string bad = Write("bad.exe", faulty);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    size_t outLines;
    size_t errLines;
    bool json;
  };
  const Case cases[] = {
      {{"verify", good}, 0, 1, 0, false},
      {{"verify", bad}, 1, 0, 1, false},
      {{"verify", "--signed", good}, 1, 0, 1, false},
      {{"verify", "--json", good}, 0, 1, 0, true},
      {{"verify", "--json", bad}, 1, 1, 0, true},
      {{"verify", "--json", "--signed", good}, 1, 1, 0, true},
      {{"inspect", "--json", bad}, 0, 1, 0, true},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    EXPECT_EQ(Lines(outcome.out), c.outLines) << outcome.out;
    EXPECT_EQ(Lines(outcome.err), c.errLines) << outcome.err;
    if (c.json) {
      EXPECT_TRUE(ParsesAsJson(outcome.out)) << outcome.out;
    }
  }
  EXPECT_NE(Run({"verify", "--json", bad}).out.find("\"ok\":false"), std::string::npos);
}

TEST_F(ToolCli, WritingCommandsTakeOutputFiles) {
  const test::FixtureImage fixture = test::BuildResourceImage(test::EditionResources());
  const std::string image = Write("e.exe", fixture.bytes);
  // extract: -o DIR writes what DIR behind IMAGE writes.
  fs::create_directory(dir_ / "by-position");
  ASSERT_EQ(Run({"extract", image, Path("by-position")}).exitCode, 0);
  ASSERT_EQ(Run({"extract", image, "-o", Path("out")}).exitCode, 0);
  EXPECT_EQ(test::FilesBelow(dir_ / "out"), test::FilesBelow(dir_ / "by-position"));
  EXPECT_FALSE(test::FilesBelow(dir_ / "out").empty());
  EXPECT_EQ(Run({"extract", image, Path("by-position"), "-o", Path("out")}).exitCode, 2);
  // finish: -o OUT leaves IMAGE as it was and writes what finishing in place writes.
  ASSERT_EQ(
      Run({"finish", image, "--rcdata-codepage", "1252", "-o", Path("finished.exe")}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(image), std::string(fixture.bytes.begin(), fixture.bytes.end()));
  ASSERT_EQ(Run({"finish", image, "--rcdata-codepage", "1252"}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(Path("finished.exe")), ReadFileBytes(image));
}

}  // namespace
}  // namespace exestub::tool
