// Small helpers for the subcommands' argument handling: help, usage errors, numbers.
#pragma once
#include <cstdint>
#include <string>

namespace exestub::tool {

// Exit codes of every subcommand: 0 success, 1 the work failed, 2 the command line was wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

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

// Parses a decimal or 0x-prefixed hexadecimal number that fits 32 bits, with nothing behind it.
[[nodiscard]] bool ParseUnsigned(const char* text, uint32_t* value);

}  // namespace exestub::tool
