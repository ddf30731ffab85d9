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

// Parses a decimal or 0x-prefixed hexadecimal number that fits 32 bits, with nothing behind it.
[[nodiscard]] bool ParseUnsigned(const char* text, uint32_t* value);

}  // namespace exestub::tool
