/*
 * Runs quoteText over a table that covers plain text, named escapes, controls, and the ways a byte
 * sequence can fail to be UTF-8.
 */
#include "base/quote_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuoteTextTest, EscapesWhatCannotShowOnOneLine) {
  struct Case {
    // A std::string, as one input holds a NUL that would cut a C string short.
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"/page/2", R"("/page/2")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"《书名》 ü €", R"("《书名》 ü €")"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\"\\u0080\\u009f\xc2\xa0\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xe4\xb8", R"("\xe4\xb8")"},                  // cut sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"a\xe4\xb8\xad\xe4"
       "b",
       "\"a\xe4\xb8\xad\\xe4b\""},
  };
  for (const Case& c : cases) {
    // The input is printed through PrintToString so that control bytes in a failing case stay
    // legible.
    EXPECT_EQ(quoteText(c.in), c.want) << testing::PrintToString(c.in);
  }
}

}  // namespace
