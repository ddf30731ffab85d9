#include "exestub/command_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace exestub {
namespace {

struct TailCase {
  const char16_t* line;
  const char16_t* tail;
};

TEST(CommandTail, CutsTheProgramNameAndTheSeparatorsBehindIt) {
  const TailCase cases[] = {
      {u"", u""},
      {u"prog.exe", u""},
      {u"prog.exe   \t ", u""},
      {u"prog.exe -au", u"-au"},
      {u"prog.exe \t -au x ", u"-au x "},  // blanks at the end stay
      {u"\"C:\\Program Files\\prog.exe\" -au", u"-au"},
      {u"\"C:\\a b\\prog.exe\"-au", u""},  // text after the closing quote is still the name
      {u"C:\\a\" b \"c.exe -au", u"-au"},  // quotes may stand anywhere in the name
      {u"\"C:\\unclosed -au", u""},        // an unclosed quote takes the whole line
      {u"prog.exe\x01\x1f-au", u"-au"},    // every 0x01..0x20 separates and is skipped
      {u"prog.exe\r\n-au", u"-au"},
      {u"\"a\tb\".exe\t-au", u"-au"},  // a tab inside quotes is part of the name
      {u"prog.exe \"-au\"", u"\"-au\""},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(std::u16string(c.line).size());
    EXPECT_EQ(std::u16string(CommandTail(c.line)), std::u16string(c.tail));
  }
}

TEST(CommandTail, NullLineIsEmptyTail) {
  const char16_t* tail = CommandTail(nullptr);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail[0], 0);
}

TEST(CommandTail, PointsIntoTheLine) {
  const char16_t line[] = u"p x";
  EXPECT_EQ(CommandTail(line), line + 2);
}

}  // namespace
}  // namespace exestub
