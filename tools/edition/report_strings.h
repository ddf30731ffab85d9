// The failure report's two strings in an edition: the caption (7330) and the message template
// (7331), how a strings file gives them, the one string-table block that holds them, and the rule
// that keeps the bootstrap's FormatMessageW call safe.
//
// The bootstrap loads each string into a 256-unit buffer and formats the template with
// FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY and one 32-bit argument, the status,
// into 1024 units. An insert that takes its argument as a string (%1, %1!s!) makes FormatMessageW
// read the status as a pointer and crash; an insert of another number (%2) reads past the array.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace exestub::tool {

struct ReportStrings {
  std::u16string caption;
  std::u16string message;
};

// Reads a strings file (UTF-8, a byte order mark in front skipped): lines "caption = TEXT" and
// "message = TEXT", ending in LF or CR LF; blank lines and lines whose first non-blank character
// is '#' are skipped ('#' anywhere else is text), blanks around '=' are not part of TEXT. In TEXT,
// "\n" stands for a line feed and "\\" for a backslash; no other backslash sequence is allowed. A
// key the file gives replaces that string of `*strings`; the others stay. False with a one-line
// reason naming the line in `*error` for an unknown or repeated key, a line without '=', a bad
// escape, a carriage return that does not end a line (a file with CR line ends would be read as
// one line), or text that is not UTF-8.
[[nodiscard]] bool ReadReportStrings(const std::string& text, ReportStrings* strings,
                                     std::string* error);

// UTF-8 to UTF-16. False for bytes that are not UTF-8 (overlong forms, surrogates, past U+10FFFF).
[[nodiscard]] bool Utf16FromUtf8(const std::string& text, std::u16string* out);

// Why the bootstrap could not show `caption`: empty, holding a zero unit (LoadStringW would end it
// there), or longer than 255 units (LoadStringW would cut it); "" when it is fine.
[[nodiscard]] std::string CaptionFault(const std::u16string& caption);

// Why the bootstrap could not format `message` safely, or "" when it can. Accepted: text with the
// escapes FormatMessageW knows (%0 %n %r %t %% "% " %. %!), any number of the insert %1 with the
// numeric formats !x! !X! !d! !u!, and no other insert; at most 255 units, no zero unit, and a
// formatted length (each line feed counted as the CR LF Wine writes, each insert at its widest)
// that leaves room for the terminator in 1024 units.
[[nodiscard]] std::string MessageTemplateFault(const std::u16string& message);

// The string-table block that holds the report's identifiers: its 16 strings, each a 16-bit
// length and that many UTF-16 units, all empty but the caption and the message.
[[nodiscard]] std::vector<uint8_t> ReportStringBlock(const ReportStrings& strings);

}  // namespace exestub::tool
