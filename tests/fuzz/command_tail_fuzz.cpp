// The command-tail scan and the mode choice over any command line (the input's bytes read as
// UTF-16LE code units), and CompareChars over any two strings. Each string lies in a heap block of
// its exact size, so a read past its terminator is caught.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "exestub/command_tail.h"
#include "exestub/mode_choice.h"
#include "fuzz_check.h"

namespace {

using exestub::ChooseMode;
using exestub::CompareChars;
using exestub::ModeChoice;
using exestub::StartMode;

// The code units of `bytes` up to the first zero unit, and a terminator, in an exact-size block.
std::unique_ptr<char16_t[]> WideString(const uint8_t* bytes, size_t size, size_t* length) {
  size_t units = 0;
  while (units < size / 2 && (bytes[2 * units] | bytes[2 * units + 1]) != 0) ++units;
  std::unique_ptr<char16_t[]> text(new char16_t[units + 1]);
  for (size_t i = 0; i < units; ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  text[units] = 0;
  *length = units;
  return text;
}

bool IsSeparator(char16_t ch) { return ch >= 0x01 && ch <= 0x20; }

void CheckModeChoice(const char16_t* tail) {
  const ModeChoice choice = ChooseMode(tail);
  switch (choice.mode) {
    case StartMode::kDefault:
      FUZZ_CHECK(tail[0] == 0);
      FUZZ_CHECK(choice.forwardedTail == nullptr);
      break;
    case StartMode::kAutoUpdate:
      // The forwarded tail is a view behind the three switch characters: the end or a blank.
      FUZZ_CHECK(choice.forwardedTail == tail + 3);
      FUZZ_CHECK(choice.forwardedTail[0] == 0 || choice.forwardedTail[0] == 0x20);
      FUZZ_CHECK(tail[0] == u'-');
      break;
    case StartMode::kRefused:
      FUZZ_CHECK(tail[0] != 0);
      FUZZ_CHECK(choice.forwardedTail == nullptr);
      break;
  }
}

int32_t Sign(int32_t value) { return (value > 0) - (value < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t length = 0;
  const std::unique_ptr<char16_t[]> line = WideString(data, size, &length);
  const char16_t* tail = exestub::CommandTail(line.get());
  FUZZ_CHECK(tail >= line.get() && tail <= line.get() + length);
  FUZZ_CHECK(!IsSeparator(tail[0]));
  CheckModeChoice(tail);
  // The mode choice must also hold up on a raw line, which may start with separators.
  CheckModeChoice(line.get());

  // CompareChars: the first byte gives count and case folding, the rest two strings split at the
  // first zero unit.
  if (size < 1) return 0;
  const uint32_t count = data[0] >> 1;
  const bool foldCase = (data[0] & 1) != 0;
  size_t firstLength = 0;
  const std::unique_ptr<char16_t[]> first = WideString(data + 1, size - 1, &firstLength);
  const size_t secondStart = 1 + 2 * (firstLength + 1);
  size_t secondLength = 0;
  const std::unique_ptr<char16_t[]> second =
      secondStart <= size ? WideString(data + secondStart, size - secondStart, &secondLength)
                          : WideString(data, 0, &secondLength);
  const int32_t forward = CompareChars(first.get(), second.get(), count, foldCase);
  const int32_t backward = CompareChars(second.get(), first.get(), count, foldCase);
  FUZZ_CHECK(Sign(forward) == -Sign(backward));
  FUZZ_CHECK(CompareChars(first.get(), first.get(), count, foldCase) == 0);
  if (count == 0) FUZZ_CHECK(forward == 0);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A null line is an empty one.
  const char16_t* tail = exestub::CommandTail(nullptr);
  FUZZ_CHECK(tail != nullptr && tail[0] == 0);
  FUZZ_CHECK(ChooseMode(nullptr).mode == StartMode::kDefault);
  return 0;
}
