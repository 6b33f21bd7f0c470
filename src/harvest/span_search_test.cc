#include "harvest/span_search.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>

#include "harvest/page_worker.h"
#include "testing/capture_oracle.h"

namespace {

// Which rules take the quick search, and how they are read; the others go
// to RE2 whole.
TEST(SpanSearchTest, RuleForms) {
  struct Case {
    std::string rule;
    bool isSpan;
    size_t dots = 0;
    std::string_view opening = "";
    std::string_view closing = "";
  };
  const Case cases[] = {
      {bookNameRule, true, 1, R"(html">《)", "</a></h2>"},
      {CTUrlRule, true, 0, R"(<a class="ordown-button" href=")",
       R"(" target="_blank">城通网盘</a>)"},
      {psdRule, true, 0, "<strong>提取秘钥： </strong>", "   </br>"},
      {"..<b>(?s:(.*?))</b>", true, 2, "<b>", "</b>"},
      {bookIDRule, false},
      {"<b>(?s:(.*))</b>", false},      // greedy
      {"<b>(.*?)</b>", false},          // no line feed
      {"(?s:(.*?))</b>", false},        // no opening
      {"..(?s:(.*?))</b>", false},      // dots alone
      {"<b>(?s:(.*?))", false},         // no closing
      {"<b>.(?s:(.*?))</b>", false},    // a dot after the text
      {R"(\.b(?s:(.*?))</b>)", false},  // an escape
      {"<b>(?s:(.*?))</b>|x", false},
      {"<b>(?s:(.*?))</b>(?s:(.*?))x", false},
      {"(?i)<b>(?s:(.*?))</b>", false},
      {"[<]b>(?s:(.*?))</b>", false},
      {"<b>(?s:(.*?))</b>$", false},
      {"<b>(?s:(.*?))</b>+", false},
      // U+FFFD in the rule also reads an invalid byte of the page.
      {"<b>(?s:(.*?))\xEF\xBF\xBD", false},
      {"\xEF\xBF\xBD<b>(?s:(.*?))</b>", false},
      {"<b>(?s:(.*?))\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    std::optional<SpanRule> span = asSpanRule(c.rule);
    ASSERT_EQ(span.has_value(), c.isSpan);
    if (span) {
      EXPECT_EQ(span->dots, c.dots);
      EXPECT_EQ(span->opening, c.opening);
      EXPECT_EQ(span->closing, c.closing);
    }
  }
}

// The dots before the opening text read whole characters, invalid bytes
// one at a time, and no line feed: every four bytes around the range
// boundaries of UTF-8 before the text, each after a line feed that the
// dots cannot cross.
TEST(SpanSearchTest, DotsReadWholeCharactersBeforeTheOpening) {
  const unsigned char bytes[] = {0x0a, 0x41, 0x80, 0x8f, 0x90, 0x9f, 0xa0,
                                 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed,
                                 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
  for (const std::string rule :
       {".<b>(?s:(.*?))</b>", "...<b>(?s:(.*?))</b>"}) {
    std::optional<SpanRule> span = asSpanRule(rule);
    ASSERT_TRUE(span.has_value());
    RE2 re(rule);
    ASSERT_TRUE(re.ok());
    for (unsigned char b0 : bytes) {
      std::string page;
      for (unsigned char b1 : bytes) {
        for (unsigned char b2 : bytes) {
          for (unsigned char b3 : bytes) {
            page += {'\n', char(b0), char(b1), char(b2), char(b3)};
            page += "<b>x</b>";
          }
        }
      }
      SCOPED_TRACE(rule + " after " + std::to_string(b0));
      EXPECT_EQ(offsetsIn(page, findSpans(page, *span)),
                captureOracle(page, re));
    }
  }
}

}  // namespace
