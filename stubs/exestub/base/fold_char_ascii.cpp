#include "exestub/base/fold_char.h"

namespace exestub {

// Stand-in for the platform's lower-casing: characters from 0x80 up come back unchanged.
char16_t LowerCaseChar(char16_t ch) { return ch; }

}  // namespace exestub
