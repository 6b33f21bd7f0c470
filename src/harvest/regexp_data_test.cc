#include "harvest/regexp_data.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/site_rules.h"
#include "testing/capture_oracle.h"
#include "testing/catalogue_pages.h"

// The file is long by design: a table of matches and near-misses for each
// of the four rules, each row checked against RE2's own capture search,
// and the former bugs of the search beside them.

namespace {

// The listing page's title anchor for book `id`, with `dot` standing where
// the pattern has the dot before "html".
std::string entry(std::string_view root, std::string_view id,
                  std::string_view dot = ".") {
  return listingEntry(root, id, dot);
}

// `text` with each `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from,
                     std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// SiteRoot with the first letter of its host changed: another host.
std::string otherHost() {
  std::string root = SiteRoot;
  size_t host = root.find("://") + 3;
  root[host] = root[host] == 'q' ? 'r' : 'q';
  return root;
}

std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// RE2's own capture search on the page with each invalid byte read as
// U+FFFD, which regexpData must agree with whichever road it takes.
std::vector<MatchOffsets> oracle(std::string_view page, std::string_view rule) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(re2::StringPiece(rule.data(), rule.size()), options);
  EXPECT_TRUE(re.ok()) << printable(rule) << ": " << re.error();
  return captureOracle(page, re);
}

struct Case {
  const char* name;
  const std::string& rule;
  std::string page;
  std::vector<std::array<std::string, 2>> want;  // {whole match, group 1}
};

// Checks one row; the matches must also be where RE2's own capture search
// finds them.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  std::vector<Match> got = regexpData(c.page, c.rule);
  ASSERT_EQ(got.size(), c.want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(printable(got[i][0]), printable(c.want[i][0])) << "match " << i;
    EXPECT_EQ(printable(got[i][1]), printable(c.want[i][1])) << "match " << i;
  }
  EXPECT_EQ(offsetsIn(c.page, got), oracle(c.page, c.rule))
      << "capture search differs";
}

TEST(RegexpDataTest, BookIDRuleFindsListingEntries) {
  const std::string e1 = entry(SiteRoot, "1234");
  const std::string e2 = entry(SiteRoot, "77");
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
      // The search goes on after a match, so its last character cannot
      // stand in for the next opening's dot.
      {"DotNotTakenFromPreviousMatch",
       bookNameRule,
       R"(.html">《A</a></h2>html">《B</a></h2>)",
       {{R"(.html">《A</a></h2>)", "A"}}},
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

TEST(RegexpDataTest, CTUrlRuleTakesHrefOfCloudDiskButton) {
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
  const std::string label = "<strong>提取秘钥： </strong>";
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
TEST(RegexpDataTest, AgreesWithCaptureSearchOnPiecedPages) {
  const std::vector<std::string> pieces = {
      "x.html\">《",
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
      R"(class="greatwp-fp04-post-title"><a href=")" + SiteRoot + "/",
      R"(html" rel="bookmark">)",
      "12",
      "\xe4\xb8",
      "\xff",
      "\xef\xbf\xbd",
      "\r\n",
      "abc",
      "中"};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 300; ++round) {
    std::string page;
    for (uint32_t n = next(40); n > 0; --n) {
      page += pieces[next(static_cast<uint32_t>(pieces.size()))];
    }
    for (const std::string* rule :
         {&bookIDRule, &bookNameRule, &CTUrlRule, &psdRule}) {
      SCOPED_TRACE(printable(page));
      EXPECT_EQ(offsetsIn(page, regexpData(page, *rule)), oracle(page, *rule));
    }
  }
}

// An independent reading of what one character is: the length of the one
// at `s[i]`, decoding the code point and checking it numerically; an
// invalid byte is one character.
size_t charLength(std::string_view s, size_t i) {
  const unsigned char b = s[i];
  const size_t n = b < 0x80   ? 1
                   : b < 0xc0 ? 0
                   : b < 0xe0 ? 2
                   : b < 0xf0 ? 3
                   : b < 0xf8 ? 4
                              : 0;
  if (n <= 1 || i + n > s.size()) {
    return 1;
  }
  char32_t cp = b & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = s[i + k];
    if ((c & 0xc0) != 0x80) {
      return 1;
    }
    cp = (cp << 6) | (c & 0x3f);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  bool wellFormed =
      cp >= smallest[n] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
  return wellFormed ? n : 1;
}

// The first match of `rule` in `text` is `want`, at its first occurrence
// in `text`; a null `want` means no match.
struct FirstMatchCase {
  const char* name;
  const char* rule;
  std::string_view text;
  const char* want;
};

void checkFirstMatch(const FirstMatchCase& c) {
  SCOPED_TRACE(c.name);
  std::string text(c.text);
  std::vector<Match> got = regexpData(text, c.rule);
  if (c.want == nullptr) {
    EXPECT_TRUE(got.empty()) << "matched " << printable(got[0][0]);
    return;
  }
  ASSERT_FALSE(got.empty());
  std::string_view want = c.want;
  EXPECT_EQ(got[0][0].data() - text.data(), text.find(want));
  EXPECT_EQ(printable(got[0][0]), printable(want));
}

TEST(RegexpDataTest, DotReadsWholeCharactersAndInvalidBytes) {
  const FirstMatchCase cases[] = {
      // A dot reads one character of any length...
      {"DotReadsTwoByteChar", "<.>", "<é>", "<é>"},
      {"DotReadsThreeByteChar", "<.>", "<《>", "<《>"},
      {"DotReadsFourByteChar", "<.>", "<😀>", "<😀>"},
      {"DotReadsLargestCodePoint", "<.>", "<\xf4\x8f\xbf\xbf>",
       "<\xf4\x8f\xbf\xbf>"},
      {"MatchStartsOnCharBoundary", ".>", "é>", "é>"},
      // ...and an invalid byte as a character of its own.
      {"DotReadsLoneContinuationByte", "<.>", "<\x80>", "<\x80>"},
      {"DotReadsByteNeverInUtf8", "<.>", "<\xff>", "<\xff>"},
      {"OverlongFormIsNotOneChar", "<.>", "<\xe0\x80\x80>", nullptr},
      {"OverlongFormLeadReadAlone", "<.", "<\xe0\x80\x80>", "<\xe0"},
      {"SurrogateIsNotOneChar", "<.>", "<\xed\xa0\x80>", nullptr},
      {"SurrogateLeadReadAlone", "<.", "<\xed\xa0\x80>", "<\xed"},
      {"BeyondU10FFFFLeadReadAlone", "<.", "<\xf4\x90\x80\x80>", "<\xf4"},
      {"TwoByteOverlongLeadReadAlone", "<.", "<\xc0\x80>", "<\xc0"},
      {"TruncatedSequenceIsNotOneChar", "<.>", "<\xe3\x80>", nullptr},
      {"TruncatedSequenceLeadReadAlone", "<.", "<\xe3\x80>", "<\xe3"},
      {"TwoDotsReadTruncatedSequence", "<..>", "<\xe3\x80>", "<\xe3\x80>"},
      {"TwoDotsDoNotSplitOneChar", "<..>", "<《>", nullptr},
      // The line feed and the dot-all flag.
      {"DotSkipsLineFeed", "<.>", "<\n>", nullptr},
      {"DotReadsCarriageReturn", "<.>", "<\r>", "<\r>"},
      {"DotAllGroupReadsLineFeed", "<(?s:.)>", "<\n>", "<\n>"},
      {"DotAllGroupEndsAtItsParen", "(?s:<).>", "<\n>", nullptr},
      {"DotAllFlagHoldsToGroupEnd", "(?:(?s)<).>", "<\n>", nullptr},
      {"DotAllFlagForRestOfPattern", "(?s)<.>", "<\n>", "<\n>"},
      {"DotAllFlagTurnedOff", "(?s)<(?-s:.)>", "<\n>", nullptr},
      {"DotAllGroupReadsInvalidByte", "<(?s:.)>", "<\xff>", "<\xff>"},
      {"LazyRunStopsAtFirstClose", "<(?s:.*?)>", "<é\xff\n>>", "<é\xff\n>"},
      {"BoundedRunCountsCharsNotBytes", "<.{0,2}>", "<《é>", "<《é>"},
      {"BoundedRunCountsInvalidBytes", "<.{0,2}>", "<《\xa9\xff>", nullptr},
  };
  for (const FirstMatchCase& c : cases) {
    checkFirstMatch(c);
  }
}

// Classes, literals and flags read the page as UTF-8 in which an invalid
// byte is U+FFFD.
TEST(RegexpDataTest, ClassesLiteralsAndFlagsReadUtf8) {
  const FirstMatchCase cases[] = {
      // Negated classes read whole characters and invalid bytes too.
      {"NegatedClassReadsWholeChar", "<[^a]>", "<《>", "<《>"},
      {"NegatedClassReadsInvalidByte", "<[^a]>", "<\xff>", "<\xff>"},
      {"NegatedClassReadsLineFeed", "<[^a]>", "<\n>", "<\n>"},
      {"NegatedClassSkipsItsMembers", "<[^a]>", "<a>", nullptr},
      {"NegatedNonAsciiClassReadsInvalidByte", "<[^é]>", "<\xe9>", "<\xe9>"},
      {"NonDigitReadsWholeChar", "<\\D>", "<《>", "<《>"},
      {"NonAsciiClassMember", "<[《》]>", "<\xff><》>", "<》>"},
      // An invalid byte is U+FFFD, a symbol, and no letter.
      {"ReplacementCharReadsInvalidByte", "<\\x{FFFD}>", "<\xff>", "<\xff>"},
      {"ReplacementCharReadsItself", "<\\x{FFFD}>", "<\xef\xbf\xbd>",
       "<\xef\xbf\xbd>"},
      {"LetterClassSkipsInvalidByte", "<\\pL>", "<\xff><中>", "<中>"},
      {"ReplacementCharClosesSpan", "<(?s:(.*?))\xef\xbf\xbd", "<x\xff",
       "<x\xff"},
      {"SymbolClassReadsInvalidByte", "<\\p{So}>", "<\xff>", "<\xff>"},
      // A non-ASCII literal is one unit, spelled in UTF-8.
      {"QuantifierRepeatsWholeChar", "<《+>", "<《《《>", "<《《《>"},
      {"QuantifierRepeatsNotLastByte", "《+", "《\x8a\x8a", "《"},
      {"OptionalWholeChar", "<《?>", "<>", "<>"},
      {"EscapedCodePointIsUtf8", "<\\x{e9}>", "<é>", "<é>"},
      {"EscapedCodePointIsNotLatin1", "<\\x{e9}>", "<\xe9>", nullptr},
      {"OctalCodePointIsUtf8", "<\\351>", "<é>", "<é>"},
      {"QuotedTextIsLiteral", "\\Q<.>\\E", "<x><.>", "<.>"},
      // Other flags keep their meaning.
      {"FoldedDotReadsWholeChar", "(?i)<.", "<《", "<《"},
      {"FoldedLiteral", "(?i)<ab>", "<AB>", "<AB>"},
      {"FoldedNonAsciiLiteral", "(?i)<é>", "<É>", "<É>"},
      {"FoldedKMatchesKelvinSign", "(?i)<k>", "<\u212a>", "<\u212a>"},
      {"FoldedClassMatchesLongS", "(?i)<[a-z]>", "<\u017f>", "<\u017f>"},
      {"FoldedNegatedClassSkipsBothCases", "(?i)<[^a]>", "<A>", nullptr},
      {"UngreedyFlagKept", "(?U)<a+", "<aaa", "<a"},
      {"MultiLineFlagKept", "(?m)^b", "a\nb", "b"},
      // \C reads one byte even inside a character; an end inside the
      // U+FFFD of an invalid byte falls after that byte.
      {"AnyByteSplitsChar", "<\\C", "<中>", "<\xe4"},
      {"AnyByteTakesInvalidByte", "<\\C", "<\xff>", "<\xff"},
  };
  for (const FirstMatchCase& c : cases) {
    checkFirstMatch(c);
  }
}

// Matched one by one, the characters of a text are what an independent
// decoder reads there, for byte sequences around every range boundary.
TEST(RegexpDataTest, DotReadsExactlyOneCharacter) {
  const unsigned char bytes[] = {0x00, 0x0a, 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                 0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe1,
                                 0xed, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
  for (unsigned char b0 : bytes) {
    // Every four bytes that begin with b0, each ended by an ASCII letter,
    // which no sequence runs across.
    std::string page;
    for (unsigned char b1 : bytes) {
      for (unsigned char b2 : bytes) {
        for (unsigned char b3 : bytes) {
          page += {char(b0), char(b1), char(b2), char(b3), 'A'};
        }
      }
    }
    std::vector<Match> got = regexpData(page, "(?s:.)");
    size_t at = 0;
    for (const Match& m : got) {
      ASSERT_LT(at, page.size());
      ASSERT_EQ(m[0].data() - page.data(), static_cast<ptrdiff_t>(at));
      ASSERT_EQ(m[0].size(), charLength(page, at))
          << printable(page.substr(at, 5));
      at += m[0].size();
    }
    EXPECT_EQ(at, page.size());
  }
}

// Every text of up to two pieces, and a page of every three in a row:
// valid, invalid and boundary sequences, letters that fold together, line
// feeds.
TEST(RegexpDataTest, AgreesWithCaptureSearchOnShortTexts) {
  const std::string_view rules[] = {
      "(.)a",        "a(.)",    "(.)b|a(.)", "a(.*?)b",     "a(.*)b",
      "(?s:(.+?))b", "([^a])b", "(\\D)a",    "(.{0,2})b",   "a(?s:(.))",
      "(《+).",      "(.)\\b",  "(a|.)b",    "(?i)k(.)",    "(.)$",
      "((?:a.)*)b",  "(..)",    "(?i)(é.)",  "\\pL(.)",     "([^é]).",
      "(\\x{FFFD})", "(\\B)",   "b*",        "a(?s:(.*?))b"};
  const std::string_view pieces[] = {"a",
                                     "b",
                                     "\n",
                                     "\u212a",
                                     "é",
                                     "《",
                                     "😀",
                                     "\x80",
                                     "\xff",
                                     "\xe0\x80\x80",
                                     "\xed\xa0\x80",
                                     "\xe3\x80",
                                     "\xf4\x90\x80\x80"};
  std::vector<std::string> texts = {""};
  for (std::string_view p : pieces) {
    texts.emplace_back(p);
  }
  std::string threes;
  for (std::string_view p1 : pieces) {
    for (std::string_view p2 : pieces) {
      texts.push_back(std::string(p1) + std::string(p2));
      for (std::string_view p3 : pieces) {
        threes += texts.back() + std::string(p3);
      }
    }
  }
  texts.push_back(threes);
  for (std::string_view rule : rules) {
    SCOPED_TRACE(rule);
    RE2 re(re2::StringPiece(rule.data(), rule.size()));
    ASSERT_TRUE(re.ok()) << re.error();
    for (const std::string& text : texts) {
      ASSERT_EQ(offsetsIn(text, regexpData(text, rule)),
                captureOracle(text, re))
          << printable(text.substr(0, 40));
    }
  }
}

// Rules RE2 refuses find nothing, even where a plain text search would.
TEST(RegexpDataTest, RuleThatDoesNotCompileFindsNothing) {
  struct Case {
    const char* rule;
    std::string page;
  };
  const Case cases[] = {
      {"(a", "(a"},
      {"a(?=b)", "ab"},
      {"(a)\\1", "aa"},
      {"\xff", "\xff"},                                   // not UTF-8
      {"<b>(?s:(.*?))\xff</b>", "<b>x\xff</b>"},          // nor this closing
      {"\xe4\xb8<b>(?s:(.*?))</b>", "\xe4\xb8<b>x</b>"},  // or opening
      {"x{1001}", std::string(1001, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(regexpData(c.page, c.rule).empty()) << printable(c.rule);
  }
}

}  // namespace
