/*
 * Feeds small robots.txt texts to the parser and checks what the resulting rules say. Most cases
 * sit in tables, each row a whole file with the path or delay to expect, so a new case needs just
 * a row. Together they pin down which group is chosen, which rule wins, how paths and patterns are
 * compared, how delays are read and where reading stops. The crawler is called "booklist"
 * throughout, except where the test is about having no token.
 */
#include "fetch/robots_rules.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// Has a query after ".php", so a pattern ending in ".php" matches it as a prefix, while one ending
// in ".php$" does not.
constexpr std::string_view Download =
    "/wp-content/plugins/ordown/down.php?id=7";

// Each row parses its own text, so rows do not affect one another. Rows that expect true often
// carry a rule that would forbid the path if it were wrongly applied, since a path that no rule
// matches is allowed anyway.
TEST(RobotsRulesTest, ChoosesGroupAndRule) {
  struct Case {
    const char* name;
    std::string_view body;
    std::string_view path;
    bool allowed;
  };
  const Case cases[] = {
      {"empty file", "", Download, true},
      {"star disallows", "User-agent: *\nDisallow: /wp-content/\n", Download,
       false},
      {"star disallows another path", "User-agent: *\nDisallow: /wp-content/\n",
       "/page/1", true},
      {"own group allows what star disallows",
       "User-agent: *\nDisallow: /\n\nUser-agent: booklist\nAllow: /\n",
       Download, true},
      {"own group without rules allows all",
       "User-agent: *\nDisallow: /\n\nUser-agent: booklist\n", Download, true},
      {"own group wins over star whatever the order",
       "User-agent: booklist\nDisallow: /page/\n\nUser-agent: *\nAllow: /\n",
       "/page/1", false},
      {"token is case-blind, version ignored",
       "User-agent: BookList/2.0\nDisallow: /page/\n", "/page/1", false},
      {"a longer token is another crawler",
       "User-agent: booklistbot\nDisallow: /\n", "/page/1", true},
      {"one group, several agents",
       "User-agent: other\nUser-agent: booklist\nDisallow: /a\n", "/a", false},
      {"groups naming us merge: first",
       "User-agent: booklist\nDisallow: /a\nUser-agent: x\nDisallow: /b\n"
       "User-agent: booklist\nDisallow: /c\n",
       "/a", false},
      {"groups naming us merge: last",
       "User-agent: booklist\nDisallow: /a\nUser-agent: x\nDisallow: /b\n"
       "User-agent: booklist\nDisallow: /c\n",
       "/c", false},
      {"another crawler's group is not ours",
       "User-agent: booklist\nDisallow: /a\nUser-agent: x\nDisallow: /b\n",
       "/b", true},
      {"a rule before any group is ignored", "Disallow: /\n", "/page/1", true},
      {"a User-agent after rules begins a group",
       "User-agent: booklist\nDisallow: /a\nUser-agent: x\nAllow: /\n"
       "Disallow: /page/\n",
       "/page/1", true},
      {"longest match: allow",
       "User-agent: *\nAllow: /page/1\nDisallow: /page/\n", "/page/1", true},
      {"longest match: disallow",
       "User-agent: *\nAllow: /page/1\nDisallow: /page/\n", "/page/2", false},
      {"longer disallow beats allow",
       "User-agent: *\nAllow: /page\nDisallow: /page/\n", "/page/1", false},
      {"allow wins a tie", "User-agent: *\nDisallow: /page\nAllow: /page\n",
       "/page/1", true},
      {"allow wins a tie of wildcards",
       "User-agent: *\nDisallow: /*1\nAllow: /p*\n", "/p1", true},
      {"empty Disallow is no rule", "User-agent: *\nDisallow:\n", "/page/1",
       true},
      {"'$' ends the path", "User-agent: *\nDisallow: /page/1$\n", "/page/1",
       false},
      {"'$' does not match a longer path",
       "User-agent: *\nDisallow: /page/1$\n", "/page/10", true},
      {"'*' spans segments", "User-agent: *\nDisallow: /*.php\n", Download,
       false},
      {"'*' needs the rest to match", "User-agent: *\nDisallow: /*.php\n",
       "/page/1", true},
      {"'*' then '$': query after", "User-agent: *\nDisallow: /*.php$\n",
       Download, true},
      {"'*' then '$': at the end", "User-agent: *\nDisallow: /*.php$\n",
       "/a/b.php", false},
      {"'*' backtracks", "User-agent: *\nDisallow: /*id=7$\n", "/x?id=77&id=7",
       false},
      {"'*' alone matches all", "User-agent: *\nDisallow: *\n", "/page/1",
       false},
      {"unreserved escape in rule", "User-agent: *\nDisallow: /%7Euser\n",
       "/~user/a", false},
      {"unreserved escape in path", "User-agent: *\nDisallow: /~user\n",
       "/%7euser/a", false},
      {"reserved escape is not a slash", "User-agent: *\nDisallow: /a%2fb\n",
       "/a/b", true},
      {"reserved escape in either case", "User-agent: *\nDisallow: /a%2fb\n",
       "/a%2Fb", false},
      {"UTF-8 in rule, escaped in path", "User-agent: *\nDisallow: /\xC3\xA4\n",
       "/%c3%a4", false},
      {"comment after a rule", "User-agent: *\nDisallow: /a # not /b\n", "/b",
       true},
      {"comment leaves the rule", "User-agent: *\nDisallow: /a # not /b\n",
       "/a", false},
      {"comment lines and unknown lines",
       "# hello\nUser-agent: *\nSitemap: https://x.example/s.xml\nFoo: bar\n"
       "no colon here\nDisallow: /a\n",
       "/a", false},
      {"CR line ends", "User-agent: *\rDisallow: /a\r", "/a", false},
      {"CRLF line ends", "User-agent: *\r\nDisallow: /a\r\n", "/a", false},
      {"keys case-blind, blanks around", "USER-AGENT : *\n\t disallow :  /a \n",
       "/a", false},
      {"byte order mark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /a\n", "/a",
       false},
      {"robots.txt itself is always allowed", "User-agent: *\nDisallow: /\n",
       "/robots.txt", true},
  };
  for (const Case& c : cases) {
    // The token is given in lower case without a version; the rows vary how the file writes it.
    RobotsRules rules = parseRobots(c.body, "booklist");
    EXPECT_EQ(rules.allows(c.path), c.allowed) << c.name;
  }
}

// The second User-agent line names nobody, and it follows a rule, so it begins a new group that
// belongs to no crawler. Its Allow must be dropped. Were a blank name taken as a match for a
// missing token, that group would replace the star group and "/a" would be allowed.
TEST(RobotsRulesTest, NoTokenChoosesStar) {
  RobotsRules rules =
      parseRobots("User-agent: *\nDisallow: /a\nUser-agent: \nAllow: /\n", "");
  EXPECT_FALSE(rules.allows("/a"));
}

// Delays are rounded up to whole milliseconds: 0.0005 s is half a millisecond and becomes 1. Of
// several delays in the chosen group the longest counts, but a longer one in the star group does
// not when the crawler has a group of its own.
TEST(RobotsRulesTest, ReadsCrawlDelayOfTheChosenGroup) {
  struct Case {
    std::string_view body;
    std::optional<milliseconds> delay;
  };
  // No value is expected for text that is not a plain finite number of zero or more. "1e3" fails
  // because the exponent is left unread, and "inf" because it is not finite. A number that is
  // merely too large is not refused but becomes the longest delay.
  const Case cases[] = {
      {"User-agent: *\nCrawl-delay: 0.3\n", milliseconds(300)},
      {"User-agent: *\ncrawl-delay: 2\n", milliseconds(2000)},
      {"User-agent: *\nCrawl-delay: 0.0005\n", milliseconds(1)},
      {"User-agent: *\nCrawl-delay: 1\nCrawl-delay: 3\n", milliseconds(3000)},
      {"User-agent: *\nCrawl-delay: 5\nUser-agent: booklist\nCrawl-delay: 1\n",
       milliseconds(1000)},
      {"User-agent: other\nCrawl-delay: 5\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: 999999999\n", LongestCrawlDelay},
      {"User-agent: *\nCrawl-delay: abc\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: -1\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: 1e3\n", std::nullopt},
      {"User-agent: *\nCrawl-delay: inf\n", std::nullopt},
      {"User-agent: *\nCrawl-delay:\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRobots(c.body, "booklist").crawlDelay, c.delay) << c.body;
  }
}

// Past RobotsSizeLimit nothing counts, and the line the limit cuts would
// say less whole than cut ("Disallow: /pa" of "Disallow: /page/12").
TEST(RobotsRulesTest, ReadsNoFurtherThanTheLimit) {
  std::string body = "User-agent: *\nDisallow: /early\n";
  const std::string cut = "Disallow: /page/12\n";
  // Fills up with one long comment line so that the next line starts exactly 13 bytes before the
  // limit. The 1 taken off is the line's own newline.
  body += std::string(RobotsSizeLimit - 13 - body.size() - 1, '#') + "\n";
  body += cut + "Disallow: /late\n";
  // Guards the setup: if the limit did not fall right after "/pa", the checks below would prove
  // nothing about a cut line.
  ASSERT_EQ(body.substr(RobotsSizeLimit - 13, 13), "Disallow: /pa");
  RobotsRules rules = parseRobots(body, "booklist");
  // A rule well before the limit still counts, so the file was cut and not thrown away.
  EXPECT_FALSE(rules.allows("/early"));
  // "/page/1" would be forbidden by the cut rule "/pa" but not by the whole "/page/12", so this
  // fails if the cut line is kept.
  EXPECT_TRUE(rules.allows("/page/1"));
  EXPECT_TRUE(rules.allows("/late"));
  // Within the limit, the same line counts.
  std::string whole = "User-agent: *\n" + cut;
  // Shows that "/page/12" was allowed above by its place in the file and not by its wording.
  EXPECT_FALSE(parseRobots(whole, "booklist").allows("/page/12"));
}

// Digits are not part of a token, so "my_crawler-2" stops after the hyphen and "1bot" gives
// nothing at all.
TEST(RobotsRulesTest, ProductTokenIsTheLeadingName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"booklist/1.0", "booklist"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Mozilla"},
      {"my_crawler-2 (+https://x.example)", "my_crawler-"},
      {"curl", "curl"},
      {"1bot", ""},
      {"", ""},
  };
  for (const auto& [userAgent, token] : cases) {
    EXPECT_EQ(productToken(userAgent), token) << userAgent;
  }
}

}  // namespace
