/*
 * Splits a subcommand's arguments into options and operands, and turns the outcome into a message
 * and an exit code. A handler loops on Next, tests the current argument with IsHelp and Is, pulls
 * an option's argument with Value, and hands what matched nothing to TakeOperand, whose nonzero
 * result it returns at once. The cursor starts before the first argument, so Next must have
 * returned true before Current, Is or IsHelp is used.
 */
#include "cli/command_line.h"

#include <cstdio>
#include <cstring>

namespace exestub::tool {

bool IsHelp(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

int PrintHelp(const char* usage) {
  std::fputs(usage, stdout);
  return 0;
}

int UsageError(const char* command, const std::string& message, const char* usage) {
  std::fprintf(stderr, "exestub-tool %s: %s\n%s", command, message.c_str(), usage);
  return kExitUsage;
}

int Failure(const char* command, const std::string& message) {
  std::fprintf(stderr, "exestub-tool %s: %s\n", command, message.c_str());
  return kExitFailure;
}

namespace {

int FileOperand(const char* command, const char* usage, const char* argument, bool optionsEnded,
                const char** operands, int most, int* count) {
  // A lone "-" and an empty argument both pass this test and are filed as operands.
  if (!optionsEnded && argument[0] == '-' && argument[1] != 0) {
    return UsageError(command, std::string("unknown option ") + argument, usage);
  }
  // Checked before the store, so an array of `most` entries is never overrun.
  if (*count >= most) return UsageError(command, "too many arguments", usage);
  operands[(*count)++] = argument;
  return 0;
}

}  // namespace

bool ArgumentCursor::Next() {
  ++index_;
  // Only the first "--" is skipped: `-- -- x` yields "--" and then "x" as operands. A trailing
  // "--" makes Next return false.
  if (index_ < argc_ && !optionsEnded_ && std::strcmp(argv_[index_], "--") == 0) {
    optionsEnded_ = true;
    ++index_;
  }
  return index_ < argc_;
}

bool ArgumentCursor::Is(const char* name) const {
  return !optionsEnded_ && std::strcmp(Current(), name) == 0;
}

bool ArgumentCursor::IsHelp() const { return !optionsEnded_ && exestub::tool::IsHelp(Current()); }

const char* ArgumentCursor::Value() {
  if (index_ + 1 >= argc_) return nullptr;
  return argv_[++index_];
}

int TakeOperand(const char* command, const char* usage, const char* argument, const char** operands,
                int most, int* count) {
  return FileOperand(command, usage, argument, false, operands, most, count);
}

int TakeOperand(const char* command, const char* usage, const ArgumentCursor& cursor,
                const char** operands, int most, int* count) {
  return FileOperand(command, usage, cursor.Current(), cursor.OptionsEnded(), operands, most,
                     count);
}

bool ParseUnsigned(const char* text, uint32_t* value) {
  unsigned base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  // Refuses an empty text and a bare "0x".
  if (*text == 0) return false;
  uint64_t result = 0;
  for (; *text != 0; ++text) {
    unsigned digit;
    if (*text >= '0' && *text <= '9') {
      digit = unsigned(*text - '0');
    } else if (base == 16 && *text >= 'a' && *text <= 'f') {
      digit = unsigned(*text - 'a' + 10);
    } else if (base == 16 && *text >= 'A' && *text <= 'F') {
      digit = unsigned(*text - 'A' + 10);
    } else {
      return false;
    }
    result = result * base + digit;
    // Tested after each digit, so `result` is below 2^32 before the next multiplication and the
    // 64-bit value cannot wrap: 4294967295 passes, 4294967296 fails at its last digit. `*value` is
    // untouched on failure.
    if (result > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

}  // namespace exestub::tool
