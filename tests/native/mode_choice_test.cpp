/*
 * Checks how a command-line tail selects a start mode, and the two character helpers CompareChars
 * and FoldChar. The mode tests are a table of tails with the expected StartMode and, for the -au
 * mode, the text passed on. The helper tests pin exact return values and the places where reading
 * must stop, including calls with null pointers.
 */
#include "exestub/mode_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "exestub/base/fold_char.h"

namespace exestub {
namespace {

// Makes UTF-16 text printable for SCOPED_TRACE. Units from 0x80 up become '?', and null gives an
// empty string.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

struct ModeCase {
  const char16_t* tail;
  StartMode mode;
  const char16_t* forwarded;  // -au mode only
};

// Letter case in "-au" does not matter, but the character behind it must be a blank or the end of
// the string. A tab or a no-break space is refused, and so is any other non-empty tail in the
// table.
TEST(ChooseMode, TellsTheModesApart) {
  const ModeCase cases[] = {
      {u"", StartMode::kDefault, nullptr},
      {u"-au", StartMode::kAutoUpdate, u""},
      {u"-AU", StartMode::kAutoUpdate, u""},
      {u"-Au", StartMode::kAutoUpdate, u""},
      {u"-aU ", StartMode::kAutoUpdate, u" "},
      {u"-au  x \"y z\" -t \"q\"", StartMode::kAutoUpdate, u"  x \"y z\" -t \"q\""},
      {u"-au\t", StartMode::kRefused, nullptr},
      {u"-au\tx", StartMode::kRefused, nullptr},
      {u"-aux", StartMode::kRefused, nullptr},
      {u"-a", StartMode::kRefused, nullptr},
      {u"-", StartMode::kRefused, nullptr},
      {u"au", StartMode::kRefused, nullptr},
      {u"/au", StartMode::kRefused, nullptr},
      {u"--au", StartMode::kRefused, nullptr},
      {u"-au\x00a0", StartMode::kRefused, nullptr},
      {u"x", StartMode::kRefused, nullptr},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(Narrow(c.tail));
    const ModeChoice choice = ChooseMode(c.tail);
    EXPECT_EQ(choice.mode, c.mode);
    if (c.mode == StartMode::kAutoUpdate) {
      // Must come before the next checks, because building a std::u16string from null is
      // undefined.
      ASSERT_NE(choice.forwardedTail, nullptr);
      // 3 is the length of "-au". The blanks behind it stay in the forwarded text, so "-aU "
      // forwards " ".
      EXPECT_EQ(choice.forwardedTail, c.tail + 3);  // a view, not a copy
      EXPECT_EQ(std::u16string(choice.forwardedTail), std::u16string(c.forwarded));
    }
  }
}

TEST(ChooseMode, NullTailIsDefaultMode) {
  EXPECT_EQ(ChooseMode(nullptr).mode, StartMode::kDefault);
}

TEST(CompareChars, CountZeroReadsNothing) { EXPECT_EQ(CompareChars(nullptr, nullptr, 0, true), 0); }

// The result is a number, not just a sign: comparison ends at the first differing pair, at a
// shared terminator or after count characters, and the last pair is subtracted. "ab" against "a"
// ends on 'b' and 0, which gives 98.
TEST(CompareChars, ResultIsTheDifferenceOfTheLastPair) {
  struct Case {
    const char16_t* first;
    const char16_t* second;
    uint32_t count;
    bool fold;
    // Wider than a character on purpose: 0xffff - 1 is 65534, which 16 signed bits would turn into
    // -2.
    int32_t result;
  };
  const Case cases[] = {
      {u"-au", u"-au", 3, false, 0},
      {u"-AU", u"-au", 3, false, 'A' - 'a'},
      {u"-AU", u"-au", 3, true, 0},
      {u"ab", u"ab", 10, false, 0},                  // both end together before count
      {u"a", u"ab", 5, false, -'b'},                 // first ends earlier: negative
      {u"ab", u"a", 5, false, 'b'},                  // second ends earlier: positive
      {u"abX", u"abY", 2, false, 0},                 // only count characters compared
      {u"\xffff", u"\x0001", 1, false, 0xffff - 1},  // unsigned 16-bit difference
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.first) + " vs " + Narrow(c.second));
    EXPECT_EQ(CompareChars(c.first, c.second, c.count, c.fold), c.result);
  }
}

// Count is 100 while the strings hold one character and none, so the terminator has to end the
// loop. Both argument orders are tried, as either string may be the shorter one.
TEST(CompareChars, StopsAtTheTerminatorOfEitherString) {
  // Nothing follows the terminators: a read past them would run off these
  // arrays under ASan.
  const char16_t* first = new char16_t[2]{u'a', 0};
  const char16_t* second = new char16_t[1]{0};
  EXPECT_EQ(CompareChars(first, second, 100, true), 'a');
  EXPECT_EQ(CompareChars(second, first, 100, true), -'a');
  delete[] first;
  delete[] second;
}

// Goes through all 128 values: 'A' (0x41) must become 'a' (0x61), and neighbours such as '@' and
// '[' must stay as they are.
TEST(FoldChar, ChangesOnlyAsciiCapitalsBelow0x80) {
  for (char16_t ch = 0; ch < 0x80; ++ch) {
    const char16_t expected = (ch >= u'A' && ch <= u'Z') ? static_cast<char16_t>(ch + 0x20) : ch;
    EXPECT_EQ(FoldChar(ch), expected) << static_cast<int>(ch);
  }
}

}  // namespace
}  // namespace exestub
