/*
 * Checks how lines of a cookie file are sorted and which warning comes of it, with the texts held
 * in memory. Both tests are tables run against one host and one fixed time. The first gives single
 * lines to readCookieFile and compares its five counts; the second hands the reading of a whole
 * text to noCookieText and compares the exact message, so a change of wording or of the reasons'
 * order fails there.
 */
#include "http/cookie_file.h"

#include <gtest/gtest.h>

namespace {

// Fixed, so the results do not depend on the day of the run. The expiries lie around it:
// 1800000000 is still to come, 1600000000 is past, and 1700000000, equal to it, already counts as
// expired.
constexpr int64_t kNow = 1700000000;

// Each line of a file, alone, for the site books.example: what it counts
// as. A cookie line that is the site's but expired, another domain's, or
// parted by spaces gives no cookie, and the reading says which.
TEST(CookieFileTest, SortsEachLine) {
  struct Case {
    const char* line;
    // In the order of each row's numbers. At most one is 1, and a comment or blank line leaves all
    // at 0. "ks.example" ends the host's text but begins inside a label, so it counts in
    // otherDomains even with TRUE.
    int64_t forSite, expired, otherDomains, spaced, otherLines;
  } cases[] = {
      {"books.example\tFALSE\t/\tFALSE\t0\tsid\tv", 1, 0, 0, 0, 0},
      {"BOOKS.example\tFALSE\t/\tTRUE\t1800000000\tsid\tv", 1, 0, 0, 0, 0},
      {".books.example\tTRUE\t/\tFALSE\t0\tsid\tv", 1, 0, 0, 0, 0},
      {"#HttpOnly_books.example\tFALSE\t/\tFALSE\t0\tsid\tv", 1, 0, 0, 0, 0},
      {"books.example\tFALSE\t/\tFALSE\t0\tsid", 1, 0, 0, 0, 0},  // no value
      {"books.example\tFALSE\t/\tFALSE\t0\tsid\tv\r", 1, 0, 0, 0, 0},
      // Subdomains match only with TRUE, and only under the domain.
      {"example\tTRUE\t/\tFALSE\t0\tsid\tv", 1, 0, 0, 0, 0},
      {"example\tFALSE\t/\tFALSE\t0\tsid\tv", 0, 0, 1, 0, 0},
      {"ks.example\tTRUE\t/\tFALSE\t0\tsid\tv", 0, 0, 1, 0, 0},
      {"www.books.example\tTRUE\t/\tFALSE\t0\tsid\tv", 0, 0, 1, 0, 0},
      {"books.example\tFALSE\t/\tFALSE\t1600000000\tsid\tv", 0, 1, 0, 0, 0},
      {"books.example\tFALSE\t/\tFALSE\t1700000000\tsid\tv", 0, 1, 0, 0, 0},
      {"books.example FALSE / FALSE 0 sid v", 0, 0, 0, 1, 0},
      {"books.example    FALSE  /\tFALSE 0 sid v", 0, 0, 0, 1, 0},
      {"# Netscape HTTP Cookie File", 0, 0, 0, 0, 0},
      {"   ", 0, 0, 0, 0, 0},
      {"sid=v; Path=/", 0, 0, 0, 0, 1},
      {"books.example\tyes\t/\tFALSE\t0\tsid\tv", 0, 0, 0, 0, 1},
      {"books.example\tFALSE\t/\tFALSE\tsoon\tsid\tv", 0, 0, 0, 0, 1},
      {"books.example\tFALSE\t/\tFALSE\t0\tsid\tv\textra", 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    CookieFileReading got = readCookieFile(c.line, "books.example", kNow);
    EXPECT_EQ(got.forSite, c.forSite) << c.line;
    EXPECT_EQ(got.expired, c.expired) << c.line;
    EXPECT_EQ(got.otherDomains, c.otherDomains) << c.line;
    EXPECT_EQ(got.spaced, c.spaced) << c.line;
    EXPECT_EQ(got.otherLines, c.otherLines) << c.line;
  }
}

// The warning names every reason the file has, and the other domains
// once each, the first few of them.
TEST(CookieFileTest, WarningSaysWhy) {
  struct Case {
    const char* text;
    // Compared whole. Among the six cookies, A.example adds to the count but not to the names,
    // being a.example again in lower case: five names, three shown, "2 more".
    const char* warning;
  } cases[] = {
      {"", "no cookie for books.example in 'c.txt' (it holds no cookie)"},
      {"# only a comment\n",
       "no cookie for books.example in 'c.txt' (it holds no cookie)"},
      {"sid=v\n",
       "no cookie for books.example in 'c.txt' (not a cookie file in the "
       "Netscape format)"},
      {"books.example\tFALSE\t/\tFALSE\t1\tsid\tv\n",
       "no cookie for books.example in 'c.txt': 1 cookie for it expired"},
      {"a.example\tFALSE\t/\tFALSE\t0\tx\tv\n"
       "b.example\tFALSE\t/\tFALSE\t0\tx\tv\n"
       "A.example\tFALSE\t/\tFALSE\t0\ty\tv\n"
       "c.example\tFALSE\t/\tFALSE\t0\tx\tv\n"
       "d.example\tFALSE\t/\tFALSE\t0\tx\tv\n"
       "e.example\tFALSE\t/\tFALSE\t0\tx\tv\n",
       "no cookie for books.example in 'c.txt': 6 cookies only for other "
       "domains (a.example, b.example, c.example and 2 more)"},
      {"books.example FALSE / FALSE 0 sid v\n"
       "books.example FALSE / FALSE 0 lang zh\n"
       "books.example\tFALSE\t/\tFALSE\t1\told\tv\n"
       "other.example\tFALSE\t/\tFALSE\t0\tx\tv\n",
       "no cookie for books.example in 'c.txt': 1 cookie for it expired; 1 "
       "cookie only for other domains (other.example); 2 lines part their "
       "fields with spaces, where the Netscape format has tabs"},
  };
  for (const Case& c : cases) {
    CookieFileReading got = readCookieFile(c.text, "books.example", kNow);
    // The warning is for a reading without a usable cookie, so each text must first prove to be
    // one.
    EXPECT_EQ(got.forSite, 0) << c.text;
    EXPECT_EQ(noCookieText("c.txt", "books.example", got), c.warning);
  }
}

}  // namespace
