#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

TEST(TerminalTextTest, EscapesWhatATerminalWouldObey) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text: 200 OK", "plain text: 200 OK"},
      {"", ""},
      // OSC title, screen clear, bell.
      {"/\x1b]0;owned\x07\x1b[2J", "/%1B]0;owned%07%1B[2J"},
      {std::string("a\0b", 3), "a%00b"},
      {"line\r\nbreak\ttab", "line%0D%0Abreak%09tab"},
      {"del\x7f", "del%7F"},
      // C1 controls: CSI (U+009B) and the first and last of the range.
      {"\xc2\x9b"
       "31m",
       "%C2%9B31m"},
      {"\xc2\x80\xc2\x9f", "%C2%80%C2%9F"},
      // U+00A0 and above are text.
      {"\xc2\xa0", "\xc2\xa0"},
      {"《三体》 完成", "《三体》 完成"},
      // Bytes that are no UTF-8: a lone continuation, a cut sequence, an
      // overlong form, a surrogate.
      {"\x80", "%80"},
      {"\xe4\xb8", "%E4%B8"},
      {"\xc0\xaf", "%C0%AF"},
      {"\xed\xa0\x80", "%ED%A0%80"},
      // Escapes already in an address stay as written.
      {"https://h/a%1Bb", "https://h/a%1Bb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminalText(c.in), c.want) << c.want;
  }
}

TEST(TerminalTextTest, OutputHoldsNoControlOrInvalidByte) {
  std::string every;
  for (int b = 0; b < 256; ++b) {
    every += static_cast<char>(b);
    every += "\xc2";  // also opens a C1 control with the next byte
    every += static_cast<char>(b);
  }
  std::string out = terminalText(every);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    ASSERT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << i;
  }
  ASSERT_EQ(out.find("\xc2\x80"), std::string::npos);
  ASSERT_EQ(out.find("\xc2\x9f"), std::string::npos);
  EXPECT_TRUE(isValidUtf8(out));
}

// A title shown on a terminal keeps its line breaks and tabs; everything
// else a terminal would obey is escaped as terminalText escapes it.
TEST(TerminalTextTest, LinesKeepLineFeedsAndTabsOnly) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"上\n下\t册》", "上\n下\t册》"},
      {"\x1b]0;owned\x07\x1b[2J", "%1B]0;owned%07%1B[2J"},
      {"cr\r\nlf", "cr%0D\nlf"},
      {"vt\x0b ff\x0c del\x7f", "vt%0B ff%0C del%7F"},
      {"\xc2\x9b"
       "31m \x9b",
       "%C2%9B31m %9B"},
      {"\xff 三体", "%FF 三体"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminalLines(c.in), c.want) << c.want;
  }
}
