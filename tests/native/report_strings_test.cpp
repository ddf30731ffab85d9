/*
 * Checks the path of a caption and an error message from a UTF-8 settings text to a string table
 * block. ReadReportStrings parses the text, MessageTemplateFault and CaptionFault judge the UTF-16
 * strings, and ReportStringBlock lays them out as bytes. The two fault functions return an empty
 * string for acceptance and otherwise a description, of which the tests match a part.
 */
#include "edition/report_strings.h"

#include <gtest/gtest.h>

#include "exestub/base/byte_order.h"

namespace exestub::tool {
namespace {

using namespace std::string_literals;

// Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failed
// conversion the test goes on with whatever `out` holds.
std::u16string U16(const std::string& utf8) {
  std::u16string out;
  EXPECT_TRUE(Utf16FromUtf8(utf8, &out)) << utf8;
  return out;
}

// The argument is a number, and FormatMessage treats a bare %1 as %1!s!, which would take that
// number for a string pointer. So an insert must name its format, and only d, u, x and X pass,
// without width or flags.
TEST(MessageTemplateFault, AcceptsOnlyNumericFormatsOfTheOneArgument) {
  struct Case {
    const char* message;
    const char* fault;  // a part of the fault, or "" when accepted
  };
  const Case cases[] = {
      {"Failed (0x%1!x!).", ""},
      {"code %1!X!, %1!d!, %1!u!", ""},
      {"100%% sure%. %! tab%t cr%r nl%n space% end%0 after", ""},
      {"line\n next", ""},
      {"Failed (%1).", "%1 without a format"},
      {"Failed (%1!s!).", "%1!s!"},
      {"Failed (%1!S!).", "%1!S!"},
      {"Failed (%1!ls!).", "%1!ls!"},
      {"Failed (%1!I64x!).", "%1!I64x!"},
      {"Failed (%1!*d!).", "%1!*d!"},
      {"Failed (%1!08x!).", "%1!08x!"},
      {"Failed (%1!x).", "without its closing"},
      {"Failed (%2!x!).", "the insert %2"},
      {"Failed (%10!x!).", "the insert %10"},
      {"Failed (%0%2!s!).", "the insert %2"},  // checked past %0 too
      {"Failed %", "lone '%'"},
      {"Failed %q", "'%q'"},
      {"", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string fault = MessageTemplateFault(U16(c.message));
    // Compared separately because find("") succeeds at position 0 of any string and would let
    // every fault through.
    if (*c.fault == 0) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
}

TEST(MessageTemplateFault, BoundsTheTemplateAndWhatItFormatsTo) {
  // 255 units fit the bootstrap's 256-unit buffer with the terminator; 256 do not.
  EXPECT_EQ(MessageTemplateFault(std::u16string(255, u'a')), "");
  EXPECT_NE(MessageTemplateFault(std::u16string(256, u'a')).find("at most 255"), std::string::npos);
  // The s suffix keeps the embedded zero; from a plain literal the string would be just "a".
  EXPECT_NE(MessageTemplateFault(u"a\0b"s).find("zero"), std::string::npos);
  // The widest template that fits: 51 inserts of %1!d!, 11 units each formatted, 561 in all.
  std::u16string wide;
  // Five units per insert, so 51 of them reach the 255-unit limit exactly.
  for (int i = 0; i < 51; ++i) wide += u"%1!d!";
  EXPECT_EQ(MessageTemplateFault(wide), "");
}

TEST(CaptionFault, RefusesWhatLoadStringWouldCutOrEnd) {
  EXPECT_EQ(CaptionFault(U16("Outil de mise à jour Brelix")), "");
  EXPECT_EQ(CaptionFault(std::u16string(255, u'c')), "");
  EXPECT_NE(CaptionFault(std::u16string(256, u'c')).find("at most 255"), std::string::npos);
  EXPECT_NE(CaptionFault(u"").find("empty"), std::string::npos);
  EXPECT_NE(CaptionFault(u"a\0b"s).find("zero"), std::string::npos);
}

TEST(ReadReportStrings, ReadsKeysEscapesAndUtf8AndRefusesTheRest) {
  ReportStrings strings{u"old caption", u"old message"};
  std::string error;
  // Blanks around key and value are dropped before escapes matter: the value ends in an escaped
  // backslash, and the blank behind it is gone, while the one after \n stays.
  ASSERT_TRUE(ReadReportStrings("# comment\r\n\n  message =  Erreur 0x%1!x!.\\n Encore \\\\ \r\n",
                                &strings, &error))
      << error;
  EXPECT_EQ(strings.caption, u"old caption");  // not given: kept
  EXPECT_EQ(strings.message, u"Erreur 0x%1!x!.\n Encore \\");
  // A byte order mark in front is skipped; '#' starts a comment only as a line's first character.
  ASSERT_TRUE(
      ReadReportStrings("\xEF\xBB\xBF caption = Acme #1 Setup\n  # a comment\n", &strings, &error))
      << error;
  EXPECT_EQ(strings.caption, u"Acme #1 Setup");

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"caption Outil", "line 1: no '='"},
      {"title = x", "unknown key 'title'"},
      {"caption = a\ncaption = b", "line 2: 'caption' given a second time"},
      {"caption = a\\tb", "a backslash"},
      {"caption = a\\", "a backslash"},
      {"caption = caf\xe9", "not UTF-8"},
      {"caption = \xed\xa0\x80", "not UTF-8"},  // a surrogate
      {"caption = \xc0\xaf", "not UTF-8"},      // an overlong '/'
      {"caption = a\rmessage = b\r", "line 1: a carriage return inside the line"},  // CR line ends
      {"caption = a\r\r\n", "line 1: a carriage return inside the line"},
      {"# c\n\xEF\xBB\xBF caption = a", "line 2: unknown key"},  // a mark only in front
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReportStrings s;
    EXPECT_FALSE(ReadReportStrings(c.text, &s, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(Utf16FromUtf8, GivesSurrogatePairsAboveTheBmp) {
  EXPECT_EQ(U16("\xf0\x9f\x98\x80 \xc3\xa9"), u"\U0001F600 \u00e9");
}

TEST(ReportStringBlock, HoldsTheTwoStringsAtTheirPlacesAndTheRestEmpty) {
  // Each string is a 16-bit count and its units, with no terminator: 16 counts and 3 units make 38
  // bytes. An empty string is just a zero count.
  const std::vector<uint8_t> block = ReportStringBlock({u"Ab", u"c"});
  // 7328 and 7329 empty, 7330 "Ab", 7331 "c", twelve more empty.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 2, 0, 'A', 0, 'b', 0, 1, 0, 'c',
                                         0, 0, 0, 0, 0, 0, 0,   0, 0,   0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0,   0, 0,   0, 0, 0};
  EXPECT_EQ(block, expected);
}

}  // namespace
}  // namespace exestub::tool
