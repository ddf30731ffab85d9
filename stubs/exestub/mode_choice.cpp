#include "exestub/mode_choice.h"

#include "exestub/base/fold_char.h"

namespace exestub {

int32_t CompareChars(const char16_t* first, const char16_t* second, uint32_t count, bool foldCase) {
  if (count == 0) return 0;
  char16_t a;
  char16_t b;
  do {
    a = *first++;
    b = *second++;
    if (foldCase) {
      a = FoldChar(a);
      b = FoldChar(b);
    }
    // `second`'s end needs no test of its own: there b is 0, which differs from a non-zero a.
  } while (--count != 0 && a != 0 && a == b);
  return static_cast<int32_t>(a) - static_cast<int32_t>(b);
}

ModeChoice ChooseMode(const char16_t* tail) {
  if (tail == nullptr || tail[0] == 0) return {StartMode::kDefault, nullptr};
  // A zero compare means the first three characters are the switch, so tail[3] exists.
  if (CompareChars(tail, u"-au", 3, true) == 0 && (tail[3] == 0 || tail[3] == 0x20)) {
    return {StartMode::kAutoUpdate, tail + 3};
  }
  return {StartMode::kRefused, nullptr};
}

}  // namespace exestub
