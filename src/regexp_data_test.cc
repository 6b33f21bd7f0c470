/*
 * Checks which matches regexpData returns for four page rules: the whole match and the first
 * group, byte for byte, on well-formed, broken and misencoded pages. The table tests list rows of
 * page and expected matches and hand each row to check, which also runs the rule again in the form
 * viaCaptureSearch gives it and expects the same answer. The last test drops the tables and
 * compares those two forms on pages built from a fixed pseudo-random sequence. The helpers at the
 * top build variants of a listing entry, so that a row differs from a matching one in a single
 * point.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "page_worker.h"

namespace {

// The listing page's title anchor for book `id`, with `dot` standing where
// the pattern has the dot before "html".
std::string entry(std::string_view root, std::string_view id,
                  std::string_view dot = ".") {
  // An empty `dot` puts the id straight before "html", as in "57html".
  std::string text = R"(class="greatwp-fp04-post-title"><a href=")";
  text += root;
  text += "/";
  text += id;
  text += dot;
  text += R"(html" rel="bookmark">)";
  return text;
}

// `text` with each `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from,
                     std::string_view to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" turns "a" into "aa" and stops. `from` must not be empty, since an empty
  // string is found at every position and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// SiteRoot with the first letter of its host changed: another host.
std::string otherHost() {
  std::string root = SiteRoot;
  // Needs a SiteRoot with "://" and at least one character after it; the 3 skips the length of
  // "://".
  size_t host = root.find("://") + 3;
  // A host that already starts with 'q' gets 'r', so the result differs from SiteRoot whatever its
  // first letter, while its length stays the same.
  root[host] = root[host] == 'q' ? 'r' : 'q';
  return root;
}

// Writes bytes outside printable ASCII as \xNN, so that a failed comparison of invalid UTF-8 or
// line ends can be read in the test's output.
std::string printable(std::string_view s) {
  std::string out;
  // The bytes are taken as unsigned: as a negative char, 0xff would be widened with its sign and
  // print as ffffffff.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // One escape takes four characters and the terminating null, so eight bytes are enough.
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// `rule` with its opening wrapped in a group, which keeps it off the quick
// road for "opening(?s:(.*?))closing" rules; "" for other rules.
std::string viaCaptureSearch(const std::string& rule) {
  // The span is looked for as literal text, so a rule that spells the same group differently
  // counts as one of the other rules.
  size_t span = rule.find("(?s:(.*?))");
  if (span == std::string::npos) {
    return "";
  }
  // "A(?s:(.*?))B" becomes "(?:A)(?s:(.*?))B". The added group does not capture, so group 1 is
  // still the span and both forms must give equal matches.
  return "(?:" + rule.substr(0, span) + ")" + rule.substr(span);
}

// One row of a table. `rule` is a reference, so the string it names must outlive the row; an empty
// `want` says that the page must give no match.
struct Case {
  const char* name;
  const std::string& rule;
  std::string page;
  std::vector<std::array<std::string, 2>> want;  // {whole match, group 1}
};

// Checks one row; the matches must also be byte ranges of the page, in
// order and without overlap.
void check(const Case& c) {
  // All rows fail on the same lines below, so the trace adds the row's name to the message.
  SCOPED_TRACE(c.name);
  std::vector<Match> got = regexpData(c.page, c.rule);
  // On a different count this leaves check at once, which keeps c.want[i] below within bounds; the
  // caller's loop still goes on to the next row.
  ASSERT_EQ(got.size(), c.want.size());
  size_t from = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(printable(got[i][0]), printable(c.want[i][0])) << "match " << i;
    EXPECT_EQ(printable(got[i][1]), printable(c.want[i][1])) << "match " << i;
    // The search starts where the previous match ended. For two touching entries the first is
    // found at 0, `from` becomes its length, and the second is found exactly there; an overlapping
    // or misplaced match would not be found.
    size_t at = c.page.find(got[i][0], from);
    ASSERT_NE(at, std::string::npos) << "match " << i << " is not in the page";
    // An empty group passes, because an empty string is found in any string.
    EXPECT_NE(got[i][0].find(got[i][1]), std::string::npos);
    from = at + got[i][0].size();
  }
  // The title, link and code rules take a quicker road than RE2's own
  // capture search; the same rule that must go through RE2 whole agrees.
  if (std::string slow = viaCaptureSearch(c.rule); !slow.empty()) {
    EXPECT_EQ(regexpData(c.page, slow), got) << "capture search differs";
  }
}

TEST(RegexpDataTest, BookIDRuleFindsListingEntries) {
  const std::string e1 = entry(SiteRoot, "1234");
  const std::string e2 = entry(SiteRoot, "77");
  // The rows show that a pattern dot takes one whole UTF-8 character or one invalid byte, but no
  // line feed, and that an entry needs at least one ASCII digit. They are in a vector because one
  // more row may be added below.
  std::vector<Case> cases = {
      {"EntryFound", bookIDRule, "<li>" + e1 + "</li>", {{e1, "1234"}}},
      {"EntriesTouching", bookIDRule, e1 + e2, {{e1, "1234"}, {e2, "77"}}},
      {"MultiByteCharForDotBeforeHtml",
       bookIDRule,
       entry(SiteRoot, "12", "《"),
       {{entry(SiteRoot, "12", "《"), "12"}}},
      {"InvalidByteForDotBeforeHtml",
       bookIDRule,
       entry(SiteRoot, "12", "\xff"),
       {{entry(SiteRoot, "12", "\xff"), "12"}}},
      // The last digit stands in for the dot.
      {"DigitsRightBeforeHtml",
       bookIDRule,
       entry(SiteRoot, "57", ""),
       {{entry(SiteRoot, "57", ""), "5"}}},
      {"NoDigitAfterSlash", bookIDRule, entry(SiteRoot, ""), {}},
      {"FullwidthDigits", bookIDRule, entry(SiteRoot, "１２３"), {}},
      {"LineFeedForDotBeforeHtml", bookIDRule, entry(SiteRoot, "12", "\n"), {}},
      // The dots of the host name are pattern dots.
      {"HostDifferingAtDots",
       bookIDRule,
       entry(replaced(SiteRoot, ".", "-"), "9"),
       {{entry(replaced(SiteRoot, ".", "-"), "9"), "9"}}},
      {"MultiByteCharAtHostDots",
       bookIDRule,
       entry(replaced(SiteRoot, ".", "《"), "9"),
       {{entry(replaced(SiteRoot, ".", "《"), "9"), "9"}}},
      {"OtherHost", bookIDRule, entry(otherHost(), "9"), {}},
      {"SingleQuotes", bookIDRule, replaced(e1, "\"", "'"), {}},
      {"LetterCase", bookIDRule, replaced(e1, "class=", "CLASS="), {}},
      {"ExtraSpace", bookIDRule, replaced(e1, "\" rel", "\"  rel"), {}},
      {"SpaceBeforeClose", bookIDRule, replaced(e1, "\">", "\" >"), {}},
  };
  // Without a dot in SiteRoot, replaced would return it unchanged, the entry would match, and the
  // row's empty expectation would be wrong.
  if (SiteRoot.find('.') != std::string::npos) {
    cases.push_back({"LineFeedAtHostDot",
                     bookIDRule,
                     entry(replaced(SiteRoot, ".", "\n"), "9"),
                     {}});
  }
  for (const Case& c : cases) {
    check(c);
  }
}

// A match starts at the single character before "html" and group 1 runs from behind 《 to the
// nearest closing tags, so the closing 》 stays in the title. Some literals are split after a hex
// escape because a following B would be read as one more hex digit.
TEST(RegexpDataTest, BookNameRuleTakesTitleUpToClosingTags) {
  const Case cases[] = {
      {"TitleFound",
       bookNameRule,
       R"(<h2><a href="https://b.example/1.html">《三体》</a></h2>)",
       {{R"(.html">《三体》</a></h2>)", "三体》"}}},
      {"InvalidBytesInTitle",
       bookNameRule,
       "x.html\">《A\xff"
       "B\xe3\x80》</a></h2>",
       {{".html\">《A\xff"
         "B\xe3\x80》</a></h2>",
         "A\xff"
         "B\xe3\x80》"}}},
      {"MultiByteCharBeforeHtml",
       bookNameRule,
       R"(1《html">《T</a></h2>)",
       {{R"(《html">《T</a></h2>)", "T"}}},
      {"InvalidByteBeforeHtml",
       bookNameRule,
       "1\xffhtml\">《T</a></h2>",
       {{"\xffhtml\">《T</a></h2>", "T"}}},
      {"CarriageReturnsKept",
       bookNameRule,
       "\rhtml\">《A\r\nB</a></h2>",
       {{"\rhtml\">《A\r\nB</a></h2>", "A\r\nB"}}},
      {"TitlesTouching",
       bookNameRule,
       R"(.html">《A</a></h2>.html">《B</a></h2>)",
       {{R"(.html">《A</a></h2>)", "A"}, {R"(.html">《B</a></h2>)", "B"}}},
      {"EmptyTitle",
       bookNameRule,
       R"(.html">《</a></h2>)",
       {{R"(.html">《</a></h2>)", ""}}},
      // The opening needs one character other than a line feed first.
      {"OpeningAtPageStart", bookNameRule, R"(html">《T</a></h2>)", {}},
      {"OpeningAfterLineFeed", bookNameRule, "<p>\nhtml\">《T</a></h2>", {}},
      {"UnclosedTitleSwallowsNextOpening",
       bookNameRule,
       "x.html\">《A</a>\n<h2><a href=\"y.html\">《B</a></h2>",
       {{".html\">《A</a>\n<h2><a href=\"y.html\">《B</a></h2>",
         "A</a>\n<h2><a href=\"y.html\">《B"}}},
      {"UnclosedTitleWithNoCloseAfter",
       bookNameRule,
       R"(x.html">《A</a></h2> x.html">《B</a>)",
       {{R"(.html">《A</a></h2>)", "A"}}},
      {"GbkPage",
       bookNameRule,
       ".html\">\xa1\xb6\xc8\xfd\xcc\xe5\xa1\xb7</a></h2>",
       {}},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// The shortest-span group shortens a match only at its end: the search still begins at the
// leftmost opening. That is why a button with another label, standing before the wanted one, ends
// up inside the link instead of being skipped.
TEST(RegexpDataTest, CTUrlRuleTakesHrefOfCloudDiskButton) {
  // Whole match for the plain rows; the tags put around it in the first row must stay outside.
  const std::string button =
      R"(<a class="ordown-button" href="https://ct.example/f/1" target="_blank">城通网盘</a>)";
  const Case cases[] = {
      {"LinkFound",
       CTUrlRule,
       "<p>" + button + "</p>",
       {{button, "https://ct.example/f/1"}}},
      {"ButtonsTouching",
       CTUrlRule,
       button + button,
       {{button, "https://ct.example/f/1"},
        {button, "https://ct.example/f/1"}}},
      {"EmptyLink",
       CTUrlRule,
       R"(<a class="ordown-button" href="" target="_blank">城通网盘</a>)",
       {{R"(<a class="ordown-button" href="" target="_blank">城通网盘</a>)",
         ""}}},
      {"InvalidBytesInLink",
       CTUrlRule,
       "<a class=\"ordown-button\" href=\"https://ct.example/\xfe\xff\" "
       "target=\"_blank\">城通网盘</a>",
       {{"<a class=\"ordown-button\" href=\"https://ct.example/\xfe\xff\" "
         "target=\"_blank\">城通网盘</a>",
         "https://ct.example/\xfe\xff"}}},
      // The match begins at the earlier button and runs on to this one.
      {"OtherButtonFirst",
       CTUrlRule,
       R"(<a class="ordown-button" href="https://pan.example/s/1" target="_blank">百度云盘</a>)"
       "\n" +
           button,
       {{R"(<a class="ordown-button" href="https://pan.example/s/1" target="_blank">百度云盘</a>)"
         "\n" +
             button,
         R"(https://pan.example/s/1" target="_blank">百度云盘</a>)"
         "\n"
         R"(<a class="ordown-button" href="https://ct.example/f/1)"}}},
      {"GbkLabel",
       CTUrlRule,
       R"(<a class="ordown-button" href="https://ct.example/f/1" target="_blank">)"
       "\xb3\xc7\xcd\xa8\xcd\xf8\xc5\xcc</a>",
       {}},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(RegexpDataTest, PsdRuleTakesCodeUpToThreeSpacesAndBreak) {
  // Holds exactly one ordinary space before </strong>, which the rule requires; the rows that vary
  // the space write the label out instead.
  const std::string label = "<strong>提取秘钥： </strong>";
  // The code ends at the first place where three spaces and </br> follow. With "ab12" and four
  // spaces that place is one space later than the digits, so the code is "ab12 ".
  const Case cases[] = {
      {"CodeFound",
       psdRule,
       "<p>" + label + "ab12   </br></p>",
       {{label + "ab12   </br>", "ab12"}}},
      {"CodesTouching",
       psdRule,
       label + "a   </br>" + label + "b   </br>",
       {{label + "a   </br>", "a"}, {label + "b   </br>", "b"}}},
      {"InvalidBytesInCode",
       psdRule,
       label + "a\xff\xc3   </br>",
       {{label + "a\xff\xc3   </br>", "a\xff\xc3"}}},
      // Fewer than three spaces: the code runs on to the next close.
      {"OneSpaceRunsToLaterClose",
       psdRule,
       label + "ab12 </br>\n<p>x   </br>",
       {{label + "ab12 </br>\n<p>x   </br>", "ab12 </br>\n<p>x"}}},
      {"TwoSpacesRunToLaterClose",
       psdRule,
       label + "ab12  </br>\n<p>x   </br>",
       {{label + "ab12  </br>\n<p>x   </br>", "ab12  </br>\n<p>x"}}},
      {"OneSpaceAndNoLaterClose", psdRule, label + "ab12 </br>", {}},
      {"FourSpacesKeepOne",
       psdRule,
       label + "ab12    </br>",
       {{label + "ab12    </br>", "ab12 "}}},
      {"SpacesAfterLabelBelongToCode",
       psdRule,
       label + "  ab12   </br>",
       {{label + "  ab12   </br>", "  ab12"}}},
      // Exactly one ordinary space between the colon and </strong>.
      {"NoSpaceInLabel",
       psdRule,
       "<strong>提取秘钥：</strong>ab12   </br>",
       {}},
      {"TwoSpacesInLabel",
       psdRule,
       "<strong>提取秘钥：  </strong>ab12   </br>",
       {}},
      {"NoBreakSpaceInLabel",
       psdRule,
       "<strong>提取秘钥：\u00a0</strong>ab12   </br>",
       {}},
      {"GbkLabel",
       psdRule,
       "<strong>\xcc\xe1\xc8\xa1\xc3\xd8\xd4\xbf\xa3\xba </strong>ab12   </br>",
       {}},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// Pages pieced together from openings, closings, near-misses, line feeds
// and invalid bytes, so that openings go unclosed, nest and touch.
TEST(RegexpDataTest, QuickSpanSearchAgreesWithCaptureSearch) {
  // Some pieces depend on their neighbours: "html\">《" is an opening only when a character other
  // than a line feed comes before it, so not at the page's start or after "\r\n".
  const std::vector<std::string> pieces = {"x.html\">《",
                                           "\n.html\">《",
                                           "html\">《",
                                           "</a></h2>",
                                           "</a></h",
                                           "《",
                                           R"(<a class="ordown-button" href=")",
                                           R"(" target="_blank">城通网盘</a>)",
                                           R"(" target="_blank">城通)",
                                           "<strong>提取秘钥： </strong>",
                                           "   </br>",
                                           "  </br>",
                                           "\xe4\xb8",
                                           "\xff",
                                           "\r\n",
                                           "abc",
                                           "中"};
  // The seed is fixed, so each run builds the same pages and a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on.
    seed = seed * 1103515245u + 12345u;
    // Takes the upper half, because the low bits of such a generator repeat after few steps. `n`
    // must not be 0. The first call turns the seed into 3554416254, whose upper half is 54236, so
    // next(40) gives 36.
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 300; ++round) {
    std::string page;
    // The length is drawn once, from 0 to 39 pieces, so an empty page is possible too.
    for (uint32_t n = next(40); n > 0; --n) {
      page += pieces[next(static_cast<uint32_t>(pieces.size()))];
    }
    for (const std::string* rule : {&bookNameRule, &CTUrlRule, &psdRule}) {
      // The page exists only in this round, so a failure has to print it.
      SCOPED_TRACE(printable(page));
      // No expected matches are listed here: the two forms of the rule check each other, while the
      // tables above pin down the right answers.
      EXPECT_EQ(regexpData(page, *rule),
                regexpData(page, viaCaptureSearch(*rule)));
    }
  }
}

}  // namespace
