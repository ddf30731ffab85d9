/*
 * Turns a small UTF-8 text into the string table block that holds the bootstrap's caption and
 * message. ReadReportStrings splits lines, undoes escapes and converts each text with
 * Utf16FromUtf8. It accepts empty or overlong texts and a missing key, which CaptionFault and
 * MessageTemplateFault are there to judge. ReportStringBlock checks nothing and writes each length
 * in 16 bits, so those checks belong before it.
 */
#include "edition/report_strings.h"

#include <cstdio>

#include "exestub/base/byte_order.h"
#include "exestub/base/edition_contract.h"

namespace exestub::tool {
namespace {

// The widest each accepted insert formats a 32-bit value: 8 hex digits, "-2147483648", 4294967295.
size_t InsertWidth(char16_t format) {
  switch (format) {
    case u'x':
    case u'X':
      return 8;
    case u'd':
      return 11;
    case u'u':
      return 10;
    default:
      // Zero doubles as the mark of a format that MessageTemplateFault must refuse.
      return 0;
  }
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Keeps error texts in printable ASCII: 'q' stays as it is, the unit 0x00E9 becomes "U+00E9". A
// surrogate pair shows as two codes.
std::string Narrow(char16_t unit) {
  if (unit >= 0x20 && unit < 0x7F) return std::string(1, static_cast<char>(unit));
  char text[8];
  std::snprintf(text, sizeof text, "U+%04X", unsigned(unit));
  return text;
}

}  // namespace

// Converts strictly and stops at the first bad sequence; `out` then holds what was converted
// before it.
bool Utf16FromUtf8(const std::string& text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    uint32_t code = 0;
    size_t extra = 0;
    // The smallest code that needs this many bytes. It exposes overlong forms: C0 80 decodes to 0,
    // below 0x80, and is refused.
    uint32_t least = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F, extra = 1, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F, extra = 2, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07, extra = 3, least = 0x10000;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // never reads past it. The subtraction cannot wrap, because i is below the size.
    if (extra > text.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x02 over 0x82 to 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code >= 0x10000) {
      // Codes past 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, which gives D83D and
      // DE00.
      code -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(code));
    }
    i += 1 + extra;
  }
  return true;
}

// A key that is not given leaves its field as the caller had it. On failure, a field set by an
// earlier line keeps its new text.
bool ReadReportStrings(const std::string& text, ReportStrings* strings, std::string* error) {
  bool seenCaption = false;
  bool seenMessage = false;
  size_t lineNumber = 0;
  // A byte order mark, which some editors put in front of UTF-8, is no part of the first line.
  const size_t first = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (size_t start = first; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // Only the one carriage return at the line's end was dropped. This comes before comments are
    // skipped, so it applies to them as well.
    if (line.find('\r') != std::string::npos) {
      *error = where + "a carriage return inside the line (lines end in LF or CR LF)";
      return false;
    }
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // The first '=' separates, so a text may hold more of them: "caption = a=b" gives "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = where + "no '=' (lines are \"caption = TEXT\" or \"message = TEXT\")";
      return false;
    }
    const std::string key = Trim(line.substr(0, equals));
    // Blanks are trimmed before escapes are undone, so a line break written as \n at either end of
    // the text survives.
    const std::string raw = Trim(line.substr(equals + 1));
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        value.push_back(raw[i]);
      } else if (i + 1 < raw.size() && raw[i + 1] == 'n') {
        value.push_back('\n'), ++i;
      } else if (i + 1 < raw.size() && raw[i + 1] == '\\') {
        value.push_back('\\'), ++i;
      } else {
        *error = where + "a backslash that is neither \\n nor \\\\";
        return false;
      }
    }
    bool* seen = key == "caption" ? &seenCaption : key == "message" ? &seenMessage : nullptr;
    if (seen == nullptr) {
      *error = where + "unknown key '" + key + "' (known: caption, message)";
      return false;
    }
    if (*seen) {
      *error = where + "'" + key + "' given a second time";
      return false;
    }
    *seen = true;
    std::u16string units;
    if (!Utf16FromUtf8(value, &units)) {
      *error = where + "the text is not UTF-8";
      return false;
    }
    (key == "caption" ? strings->caption : strings->message) = std::move(units);
  }
  return true;
}

std::string CaptionFault(const std::u16string& caption) {
  if (caption.empty()) return "the caption is empty";
  if (caption.find(u'\0') != std::u16string::npos) return "the caption holds a zero character";
  // A length equal to the capacity is already too long, as one unit is left for the terminating
  // zero.
  if (caption.size() >= kCaptionCapacity) {
    return "the caption is " + std::to_string(caption.size()) +
           " UTF-16 units long; the bootstrap loads at most " +
           std::to_string(kCaptionCapacity - 1);
  }
  return "";
}

std::string MessageTemplateFault(const std::u16string& message) {
  if (message.empty()) return "the message is empty";
  if (message.find(u'\0') != std::u16string::npos) return "the message holds a zero character";
  if (message.size() >= kTemplateCapacity) {
    return "the message is " + std::to_string(message.size()) +
           " UTF-16 units long; the bootstrap loads at most " +
           std::to_string(kTemplateCapacity - 1);
  }
  // Counts the longest output the template can give: "Error %1!d!.%n" makes 6 + 11 + 1 + 2 = 20.
  size_t formatted = 0;
  bool ended = false;  // %0 ends the output; what follows is still checked
  for (size_t i = 0; i < message.size(); ++i) {
    const char16_t c = message[i];
    if (c != u'%') {
      // A line feed counts as two, for the carriage return and line feed it becomes in the output.
      if (!ended) formatted += c == u'\n' ? 2 : 1;
      continue;
    }
    if (i + 1 == message.size()) return "the message ends in a lone '%'";
    const char16_t next = message[++i];
    if (next == u'0') {
      ended = true;
    } else if (next == u'n') {
      if (!ended) formatted += 2;
    } else if (next == u'r' || next == u't' || next == u'%' || next == u' ' || next == u'.' ||
               next == u'!') {
      if (!ended) formatted += 1;
    } else if (next >= u'1' && next <= u'9') {
      // FormatMessageW reads up to two digits as the insert's number.
      unsigned number = next - u'0';
      // A digit right behind %1 belongs to the number, so "%12" is insert 12 and is refused, not
      // %1 followed by a 2.
      if (i + 1 < message.size() && message[i + 1] >= u'0' && message[i + 1] <= u'9') {
        number = number * 10 + (message[++i] - u'0');
      }
      if (number != 1) {
        return "the message has the insert %" + std::to_string(number) +
               "; the bootstrap passes one argument, the status, as %1";
      }
      if (i + 1 == message.size() || message[i + 1] != u'!') {
        return "the message has %1 without a format: FormatMessageW would read the status as a "
               "string pointer; write %1!x!";
      }
      // Here i is at the '1' and i + 1 at the opening '!'. In "%1!x!" i is 1 and close is 4, so
      // the format is the single unit at 3.
      const size_t close = message.find(u'!', i + 2);
      if (close == std::u16string::npos)
        return "the message has a %1! format without its closing '!'";
      const std::u16string format = message.substr(i + 2, close - i - 2);
      // One letter only: a width as in !08x! is refused, which keeps InsertWidth's figure the true
      // maximum.
      if (format.size() != 1 || InsertWidth(format[0]) == 0) {
        std::string shown;
        for (const char16_t unit : format) shown += Narrow(unit);
        return "the message has %1!" + shown +
               "!; the status is a number, formatted only as !x!, !X!, !d! or !u!";
      }
      if (!ended) formatted += InsertWidth(format[0]);
      i = close;
    } else {
      return "the message has '%" + Narrow(next) + "', which is no escape FormatMessageW knows";
    }
  }
  if (formatted >= kFormattedMessageCapacity) {
    return "the formatted message can reach " + std::to_string(formatted) +
           " characters; the bootstrap formats into " + std::to_string(kFormattedMessageCapacity);
  }
  return "";
}

std::vector<uint8_t> ReportStringBlock(const ReportStrings& strings) {
  std::vector<uint8_t> block;
  const auto put16 = [&block](uint16_t value) {
    block.push_back(static_cast<uint8_t>(value));
    block.push_back(static_cast<uint8_t>(value >> 8));
  };
  // A block covers 16 consecutive identifiers. Both string identifiers must lie in this one, since
  // a text outside the range would be left out without an error.
  for (uint16_t id = (kReportStringBlock - 1) * 16; id < kReportStringBlock * 16; ++id) {
    const std::u16string* text = id == kCaptionStringId   ? &strings.caption
                                 : id == kMessageStringId ? &strings.message
                                                          : nullptr;
    if (text == nullptr) {
      // Strings are found by counting entries from the block's start, so an unused identifier
      // still needs its zero length.
      put16(0);
      continue;
    }
    // The length counts UTF-16 units, not bytes, and no zero follows the text: "Hi" is stored as
    // 02 00 48 00 69 00.
    put16(static_cast<uint16_t>(text->size()));
    for (const char16_t unit : *text) put16(unit);
  }
  return block;
}

}  // namespace exestub::tool
