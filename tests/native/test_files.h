// Files for the tests that work on real files: a folder of the test's own, whole files read and
// written, and a program run as its own process with its exit code and output caught.
#pragma once
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace exestub::test {

// A test with a fresh, empty folder of its own in `dir_`: made by mkdtemp under $TMPDIR (or /tmp)
// before the test, and removed with everything in it afterwards. A fixture that overrides SetUp
// calls TempDirTest::SetUp first.
class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    const std::string suite =
        testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/exestub-" +
                          suite + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    dir_ = pattern;
  }
  // Only ever the folder mkdtemp made: nothing when SetUp failed.
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
};

// The whole file at `path`, its bytes in a string; empty when it cannot be opened.
[[nodiscard]] inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Creates or replaces the file at `path` with `bytes`; false when it cannot be written whole.
[[nodiscard]] inline bool WriteFileBytes(const std::filesystem::path& path,
                                         std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

[[nodiscard]] inline bool WriteFileBytes(const std::filesystem::path& path,
                                         const std::vector<uint8_t>& bytes) {
  return WriteFileBytes(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Every regular file below `dir` (at any depth), by its path relative to `dir`, with its bytes;
// empty when `dir` does not exist.
[[nodiscard]] inline std::map<std::string, std::string> FilesBelow(
    const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(dir).string()] = ReadFileBytes(entry.path());
    }
  }
  return files;
}

struct ToolOutcome {
  int exitCode = -1;  // -1: ended by a signal, or never started
  std::string out;
  std::string err;
  long peakKilobytes = 0;  // the program's peak resident set
};

namespace detail {
inline std::string ReadBack(FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}
}  // namespace detail

// Runs `program` with `args` as its own process, waits for it, and gives its exit code, what it
// wrote to stdout and stderr and its peak memory. The output is caught in unnamed temporary files,
// so the run leaves nothing in any folder. A program that cannot be started exits with 127.
// `inChild`, when given, runs in the new process just before the program starts (to set a limit,
// say).
[[nodiscard]] inline ToolOutcome RunTool(const char* program, const std::vector<std::string>& args,
                                         void (*inChild)() = nullptr) {
  ToolOutcome outcome;
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    ADD_FAILURE() << "no temporary file for the output of " << program;
    return outcome;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (dup2(fileno(out), STDOUT_FILENO) < 0 || dup2(fileno(err), STDERR_FILENO) < 0) _exit(126);
    if (inChild != nullptr) inChild();
    execv(program, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    outcome.peakKilobytes = usage.ru_maxrss;
  }
  outcome.out = detail::ReadBack(out);
  outcome.err = detail::ReadBack(err);
  return outcome;
}

// Starts `program` with `args` as its own process, its output thrown away, and gives its process
// id (-1 when it cannot be started); WaitForTool waits for it.
[[nodiscard]] inline pid_t StartTool(const char* program, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        std::freopen("/dev/null", "w", stderr) == nullptr) {
      _exit(126);
    }
    execv(program, argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the process `pid`: its exit code, or -1 when a signal ended it (`*signalNumber` says
// which, when given).
inline int WaitForTool(pid_t pid, int* signalNumber = nullptr) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (signalNumber != nullptr) *signalNumber = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace exestub::test
