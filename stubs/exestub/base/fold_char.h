// Case folding: the mode switch's (FoldChar), and the payload names' (FoldAsciiChar), which the
// scratch cleanup and the tools fold alike.
#pragma once

namespace exestub {

// Lower-cases 'A'..'Z' and leaves every other character as it is, with no system call: the folding
// of names that are 7-bit ASCII by rule (payload record names).
[[nodiscard]] constexpr char16_t FoldAsciiChar(char16_t ch) {
  return ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 0x20) : ch;
}

// Lower-cases one character: below 0x80 only 'A'..'Z' change and no system call is made; from 0x80
// up the platform's single-character lower-casing decides. FoldChar(0) is 0.
[[nodiscard]] char16_t FoldChar(char16_t ch);

// The platform's lower-casing of one character from 0x80 up (CharLowerW on Windows). The native
// build links an ASCII-only stand-in that returns the character unchanged.
[[nodiscard]] char16_t LowerCaseChar(char16_t ch);

}  // namespace exestub
