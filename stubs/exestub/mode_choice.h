// The choice between default mode and -au mode, made from the command tail.
#pragma once
#include <cstdint>

#include "exestub/base/start_mode.h"

namespace exestub {

struct ModeChoice {
  StartMode mode;
  // -au mode only: the tail from its fourth character on (empty, or starting with the blank);
  // a view into the tail, which lives for the whole process. Null in the other modes.
  const char16_t* forwardedTail;
};

// Compares at most `count` characters, optionally case-folded; stops at `first`'s terminator or at
// the first difference. The result is a - b of the last pair taken (0 when equal); count 0 reads
// nothing and gives 0. Neither string is read past its terminator.
[[nodiscard]] int32_t CompareChars(const char16_t* first, const char16_t* second, uint32_t count,
                                   bool foldCase);

// A null or empty tail is default mode; "-au" (any case) followed by NUL or 0x20 is -au mode; every
// other tail is refused. Only a blank qualifies behind the switch, never a tab.
[[nodiscard]] ModeChoice ChooseMode(const char16_t* tail);

}  // namespace exestub
