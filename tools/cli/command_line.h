// Small helpers for the subcommands' argument handling: walking the arguments, help, usage errors,
// numbers.
#pragma once
#include <cstdint>
#include <string>

namespace exestub::tool {

// Exit codes of every subcommand: 0 success, 1 the work failed, 2 the command line was wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The arguments behind a command's name, one at a time and in order. "--" ends the options: it is
// skipped, and every argument behind it is an operand, even one that starts with '-'.
class ArgumentCursor {
 public:
  ArgumentCursor(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next argument; false when there is none. A first "--" is passed over.
  [[nodiscard]] bool Next();
  [[nodiscard]] const char* Current() const { return argv_[index_]; }
  // Whether the current argument is the option `name` (never true behind "--").
  [[nodiscard]] bool Is(const char* name) const;
  // Whether it is "--help" or "-h" (never true behind "--").
  [[nodiscard]] bool IsHelp() const;
  // Whether the current argument stands behind "--".
  [[nodiscard]] bool OptionsEnded() const { return optionsEnded_; }
  // An option's value: the argument behind the current one, which it consumes; null, consuming
  // nothing, when there is none.
  [[nodiscard]] const char* Value();

 private:
  int argc_;
  char** argv_;
  int index_ = -1;
  bool optionsEnded_ = false;
};

// True for "--help" and "-h".
[[nodiscard]] bool IsHelp(const char* argument);

// Prints `usage` to stdout; returns 0.
int PrintHelp(const char* usage);

// Prints "exestub-tool COMMAND: MESSAGE" and `usage` to stderr; returns kExitUsage.
int UsageError(const char* command, const std::string& message, const char* usage);

// Prints "exestub-tool COMMAND: MESSAGE" to stderr; returns kExitFailure.
int Failure(const char* command, const std::string& message);

// Files `argument`, which matched none of the command's own options, as its next operand:
// `operands[*count]`, counting it in `*count`; returns 0. An argument that looks like an option (it
// starts with '-' and is not "-" alone) is refused as "unknown option ARGUMENT", and one operand
// more than `most` as "too many arguments": the usage error is printed as by UsageError, nothing
// is filed, and the result is kExitUsage.
[[nodiscard]] int TakeOperand(const char* command, const char* usage, const char* argument,
                              const char** operands, int most, int* count);

// TakeOperand for the cursor's current argument; behind "--" an argument starting with '-' is an
// operand too.
[[nodiscard]] int TakeOperand(const char* command, const char* usage, const ArgumentCursor& cursor,
                              const char** operands, int most, int* count);

// Parses a decimal or 0x-prefixed hexadecimal number that fits 32 bits, with nothing behind it.
[[nodiscard]] bool ParseUnsigned(const char* text, uint32_t* value);

}  // namespace exestub::tool
