// The command tail: what follows the program name on the process command line.
#pragma once

namespace exestub {

// Skips the program name and the separators behind it, in one forward scan. Characters above 0x20
// belong to the name, a double quote among them flips a quote state, and 0x01..0x20 belong to it
// only while quoted; so quotes may stand anywhere in the name and an unclosed quote takes the whole
// line. Every 0x01..0x20 after the name is skipped. Returns a pointer into `commandLine` (never
// null: a null line gives an empty string); the tail never starts with a character from 0x01 to
// 0x20.
[[nodiscard]] const char16_t* CommandTail(const char16_t* commandLine);

}  // namespace exestub
