/*
 * Splits characters at 0x80, so ASCII never reaches the platform's lower-casing.
 */
#include "exestub/base/fold_char.h"

namespace exestub {

char16_t FoldChar(char16_t ch) { return ch >= 0x80 ? LowerCaseChar(ch) : FoldAsciiChar(ch); }

}  // namespace exestub
