#include "output/markup_text.h"

#include <gtest/gtest.h>

namespace {

TEST(MarkupTextTest, SiteTextStaysText) {
  struct Case {
    std::string_view text;
    std::string_view markup;
  } cases[] = {
      {"三体 Tom & Jerry", "三体 Tom &amp; Jerry"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      // Neither quote may end an attribute's value.
      {R"(a" onclick='x')", "a&quot; onclick=&#39;x&#39;"},
      // A reference written on the page stays what it reads as.
      {"&amp;lt;", "&amp;amp;lt;"},
      {"x]]>y", "x]]&gt;y"},
      // Controls XML 1.0 forbids, invalid UTF-8 and the two noncharacters
      // U+FFFE and U+FFFF read as U+FFFD; tab and line feed stay.
      {std::string_view("a\0b\x01\x1f", 5), "a\uFFFDb\uFFFD\uFFFD"},
      {"\xff\xc3(\xed\xa0\x80", "\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\uFFFD\uFFFD\uFFFD"},
      {"a\tb\nc\rd", "a\tb\nc&#13;d"},
      {"\U0001F4DA\u2028", "\U0001F4DA\u2028"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(markupText(c.text), c.markup) << c.text;
  }
}

TEST(MarkupTextTest, OnlyWebAddressesAreFollowed) {
  struct Case {
    std::string_view address;
    bool followed;
  } cases[] = {
      {"https://ct.example/f/1", true},
      {"HTTP://ct.example/", true},
      {"http://", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {" https://ct.example/", false},
      {"\x01javascript:alert(1)", false},
      {"java\tscript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"https:/x", false},
      {"//ct.example/f/1", false},
      {"ftp://ct.example/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWebLink(c.address), c.followed) << c.address;
  }
}

}  // namespace
