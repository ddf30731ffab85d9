// The commands of exestub-tool, one handler each; main.cpp holds the table that names them. A
// handler takes the arguments behind the command's own name and returns the exit code, 0 only on
// success; messages go to stderr, what it reports to stdout.
#pragma once

namespace exestub::tool {

[[nodiscard]] int RunBuild(int argc, char** argv);
[[nodiscard]] int RunExtract(int argc, char** argv);
[[nodiscard]] int RunFinish(int argc, char** argv);
[[nodiscard]] int RunInspect(int argc, char** argv);
[[nodiscard]] int RunPackCommand(int argc, char** argv);
[[nodiscard]] int RunTag(int argc, char** argv);
[[nodiscard]] int RunVerify(int argc, char** argv);

}  // namespace exestub::tool
