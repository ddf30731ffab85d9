/*
 * One quote flag decides where the program name ends; the tail shares the caller's buffer.
 */
#include "exestub/command_tail.h"

namespace exestub {

const char16_t* CommandTail(const char16_t* commandLine) {
  static const char16_t kEmpty[1] = {0};
  if (commandLine == nullptr) return kEmpty;

  const char16_t* p = commandLine;
  bool quoted = false;
  for (; *p != 0; ++p) {
    if (*p > 0x20) {
      // With "C:\a b\x.exe" -au the quoted blank is passed over and the tail is -au.
      if (*p == u'"') quoted = !quoted;
    } else if (!quoted) {
      break;
    }
  }
  while (*p != 0 && *p <= 0x20) ++p;
  return p;
}

}  // namespace exestub
