#include "exestub/base/fold_char.h"

namespace exestub {

char16_t FoldChar(char16_t ch) {
  if (ch >= 0x80) return LowerCaseChar(ch);
  if (ch >= u'A' && ch <= u'Z') return static_cast<char16_t>(ch + 0x20);
  return ch;
}

}  // namespace exestub
