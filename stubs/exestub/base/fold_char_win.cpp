#include <windows.h>

#include "exestub/base/fold_char.h"

namespace exestub {

char16_t LowerCaseChar(char16_t ch) {
  // The single-character form: the character in the low word of the pointer argument, high word 0.
  const ULONG_PTR folded =
      reinterpret_cast<ULONG_PTR>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(ch))));
  return static_cast<char16_t>(folded & 0xFFFFu);
}

}  // namespace exestub
