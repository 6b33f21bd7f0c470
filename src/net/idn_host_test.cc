#include "net/idn_host.h"

#include <gtest/gtest.h>

TEST(IdnHostTest, NamesTakeTheirAsciiForm) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"bücher.example", "xn--bcher-kva.example"},
      {"例子.测试", "xn--fsqu00a.xn--0zwm56d"},
      // Mapped as browsers map it: upper case folds.
      {"BÜCHER.example", "xn--bcher-kva.example"},
      {"books.example", "books.example"},
      // Not UTF-8, and a disallowed code point.
      {"b\xfc"
       "cher.example",
       nullptr},
      {"a\xe2\x80\xa8"
       "b.example",
       nullptr},
  };
  for (const Case& c : cases) {
    AsciiHost got = asciiHostName(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.err.ok()) << c.in << " gave " << got.host;
    } else {
      EXPECT_TRUE(got.err.ok()) << c.in << ": " << got.err.text();
      EXPECT_EQ(got.host, c.want) << c.in;
    }
  }
}
