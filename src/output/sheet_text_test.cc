#include "output/sheet_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

// What a cell may not hold, beside what it holds as it is.
TEST(SheetTextTest, ForbiddenCharactersAndEscapesAreMadeSafe) {
  struct Case {
    std::string text;
    std::string cell;
  } cases[] = {
      {"", ""},
      {"=HYPERLINK(\"http://x\")", "=HYPERLINK(\"http://x\")"},  // text
      {"三体 <II> & Co", "三体 <II> & Co"},  // the writer escapes XML
      {"tab\tand\nline", "tab\tand\nline"},  // XML 1.0 has both
      {"a\x01"
       "b\x0b"
       "c\x0c"
       "d\x1f"
       "e",
       "a" + FFFD + "b" + FFFD + "c" + FFFD + "d" + FFFD + "e"},
      {"cr\rlf", "cr" + FFFD + "lf"},
      {std::string("nul\0", 4), "nul" + FFFD},
      {"\x7F\xC2\x85", "\x7F\xC2\x85"},  // DEL and C1 are XML characters
      {"\xEF\xBF\xBE\xEF\xBF\xBF", FFFD + FFFD},  // U+FFFE, U+FFFF
      {"bad \xFF\xC2 end", "bad " + FFFD + FFFD + " end"},
      // Read as "A" unless its "_" is escaped.
      {"_x0041_", "_x005F_x0041_"},
      {"a_x00e9_b_xABCD_", "a_x005F_x00e9_b_x005F_xABCD_"},
      // No escape: too short, not hex, no closing "_".
      {"_x004_ _x00G1_ _x0041 _X0041_", "_x004_ _x00G1_ _x0041 _X0041_"},
      {"__x0041_", "__x005F_x0041_"},
      {"\xEF\xBC\xA1_", "\xEF\xBC\xA1_"},  // U+FF21 kept, "_" alone too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sheetText(c.text), c.cell) << c.text;
  }
}

// Cut at the cell's limit after a whole character, counted as Excel
// counts: a character beyond U+FFFF is two, an escape all its characters.
TEST(SheetTextTest, LongTextIsCutAfterAWholeCharacter) {
  const std::string full(SheetCellLimit, 'a');
  EXPECT_EQ(sheetText(full), full);
  EXPECT_EQ(sheetText(full + "b"), full);

  const std::string nearly(SheetCellLimit - 1, 'a');
  EXPECT_EQ(sheetText(nearly + "三"), nearly + "三");
  EXPECT_EQ(sheetText(nearly + "\xF0\x9F\x98\x80"), nearly);  // U+1F600
  EXPECT_EQ(sheetText(std::string(SheetCellLimit - 6, 'a') + "_x0041_"),
            std::string(SheetCellLimit - 6, 'a'));
}

TEST(SheetTextTest, WideCharactersTakeTwoColumns) {
  struct Case {
    std::string text;
    size_t width;
  } cases[] = {
      {"", 0},     {"abc", 3},  {"三体", 4},
      {"한국", 4}, {"ＡＢ", 4}, {"ｱｲ", 2},  // half-width kana
      {"é", 1},    {"\xFF", 1}, {"\xF0\xA0\x80\x80", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sheetTextWidth(c.text), c.width) << c.text;
  }
}

TEST(SheetTextTest, OnlyWebAddressesWithinExcelsLimitAreHyperlinks) {
  const std::string root = "https://ct.example/";
  struct Case {
    std::string link;
    bool hyperlink;
  } cases[] = {
      {"https://ct.example/1?a=1&b=2#top", true},
      {"HTTP://CT.EXAMPLE/1", true},
      {"http://ct.example/三体", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://ct.example/1", false},
      {"//ct.example/1", false},
      {"https:", false},
      {"https://ct.example/a\x01", false},  // its cell shows U+FFFD
      {"https://ct.example/_x0041_", false},
      {root + std::string(SheetHyperlinkLimit - root.size(), 'a'), true},
      {root + std::string(SheetHyperlinkLimit - root.size() + 1, 'a'), false},
      // A space is "%20" once escaped, so three characters.
      {root + std::string(SheetHyperlinkLimit - root.size() - 3, 'a') + " ",
       true},
      {root + std::string(SheetHyperlinkLimit - root.size() - 2, 'a') + " ",
       false},
      // A '%' that opens an escape stays; any other is "%25".
      {root + std::string(SheetHyperlinkLimit - root.size() - 3, 'a') + "%41",
       true},
      {root + std::string(SheetHyperlinkLimit - root.size() - 3, 'a') + "%4",
       false},
      {root + std::string(SheetHyperlinkLimit - root.size() - 3, 'a') + "%",
       true},
      {root + std::string(SheetHyperlinkLimit - root.size() - 2, 'a') + "%",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSheetHyperlink(c.link), c.hyperlink) << c.link;
  }
}

}  // namespace
