#include "utf8_pattern.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Compiles the byte-mode form of `rule` as regexpData does.
std::unique_ptr<RE2> compile(std::string_view rule) {
  auto [bytePattern, err] = toBytePattern(rule);
  if (!err.ok()) {
    ADD_FAILURE() << "toBytePattern(" << rule << "): " << err.text();
    return nullptr;
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(bytePattern, options);
  if (!re->ok()) {
    ADD_FAILURE() << "compile " << bytePattern << ": " << re->error();
    return nullptr;
  }
  return re;
}

// Byte offsets of a match and of its group 1 (npos when the group is unset).
struct Span {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;
  size_t groupBegin = std::string_view::npos;
  size_t groupEnd = std::string_view::npos;
  bool operator==(const Span&) const = default;
};

// The leftmost-first match of `re` in `text` at or after `from`.
std::optional<Span> find(const RE2& re, std::string_view text,
                         size_t from = 0) {
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece found[2];
  int groups = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  if (!re.Match(whole, from, text.size(), RE2::UNANCHORED, found, groups)) {
    return std::nullopt;
  }
  Span span;
  span.begin = found[0].data() - text.data();
  span.end = span.begin + found[0].size();
  if (groups == 2 && found[1].data() != nullptr) {
    span.groupBegin = found[1].data() - text.data();
    span.groupEnd = span.groupBegin + found[1].size();
  }
  return span;
}

// An independent reading of the text model: the length of the character at
// `s[i]`, decoding the code point and checking it numerically.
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

// Each row: the first match of `rule` in `text` is `want`, at its first
// occurrence in `text`; a null `want` means no match.
TEST(Utf8PatternTest, MatchesAsTheTextModelReads) {
  struct Case {
    const char* name;
    const char* rule;
    std::string_view text;
    const char* want;
  };
  const Case cases[] = {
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
      // Negated classes read whole characters and invalid bytes too.
      {"NegatedClassReadsWholeChar", "<[^a]>", "<《>", "<《>"},
      {"NegatedClassReadsInvalidByte", "<[^a]>", "<\xff>", "<\xff>"},
      {"NegatedClassReadsLineFeed", "<[^a]>", "<\n>", "<\n>"},
      {"NegatedClassSkipsItsMembers", "<[^a]>", "<a>", nullptr},
      {"NonDigitReadsWholeChar", "<\\D>", "<《>", "<《>"},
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
      {"FoldedKMatchesKelvinSign", "(?i)<k>", "<\u212a>", "<\u212a>"},
      {"FoldedClassMatchesLongS", "(?i)<[a-z]>", "<\u017f>", "<\u017f>"},
      {"FoldedNegatedClassSkipsBothCases", "(?i)<[^a]>", "<A>", nullptr},
      {"UngreedyFlagKept", "(?U)<a+", "<aaa", "<a"},
      {"MultiLineFlagKept", "(?m)^b", "a\nb", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto re = compile(c.rule);
    ASSERT_NE(re, nullptr);
    auto got = find(*re, c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value())
          << "matched "
          << printable(c.text.substr(got->begin, got->end - got->begin));
      continue;
    }
    ASSERT_TRUE(got.has_value());
    std::string_view want = c.want;
    EXPECT_EQ(got->begin, c.text.find(want));
    EXPECT_EQ(printable(c.text.substr(got->begin, got->end - got->begin)),
              printable(want));
  }
}

// Every character the dot reads at the start of a text is the one that the
// model decodes there, for byte sequences around every range boundary.
TEST(Utf8PatternTest, DotReadsExactlyOneCharacter) {
  auto re = compile("(?s:.)");
  ASSERT_NE(re, nullptr);
  const unsigned char bytes[] = {0x00, 0x0a, 0x41, 0x7f, 0x80, 0x8f, 0x90,
                                 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
                                 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0,
                                 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  std::string text(4, '\0');
  for (unsigned char b0 : bytes) {
    for (unsigned char b1 : bytes) {
      for (unsigned char b2 : bytes) {
        for (unsigned char b3 : bytes) {
          text = {char(b0), char(b1), char(b2), char(b3)};
          re2::StringPiece found;
          ASSERT_TRUE(
              re->Match(text, 0, text.size(), RE2::ANCHOR_START, &found, 1));
          ASSERT_EQ(found.size(), charLength(text, 0)) << printable(text);
        }
      }
    }
  }
}

// The byte-mode search finds what RE2's own UTF-8 mode finds in the text
// with each invalid byte replaced by U+FFFD (which is how the model reads
// it), for every text of up to three pieces and every start on a character
// boundary.
TEST(Utf8PatternTest, AgreesWithUtf8ModeOnRepairedText) {
  const std::string_view rules[] = {
      "(.)a",    "a(.)",     "(.)b|a(.)", "a(.*?)b",   "a(.*)b", "(?s:(.+?))b",
      "([^a])b", "(\\D)a",   "(.{0,2})b", "a(?s:(.))", "(《+).", "(.)\\b",
      "(a|.)b",  "(?i)k(.)", "(.)$",      "((?:a.)*)b"};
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
  for (size_t from = 0, length = 0; length < 3; ++length) {
    size_t to = texts.size();
    for (size_t i = from; i < to; ++i) {
      for (std::string_view p : pieces) {
        texts.push_back(texts[i] + std::string(p));
      }
    }
    from = to;
  }
  RE2::Options utf8;
  utf8.set_log_errors(false);
  for (std::string_view rule : rules) {
    SCOPED_TRACE(rule);
    auto bytes = compile(rule);
    RE2 reference(rule, utf8);
    ASSERT_NE(bytes, nullptr);
    ASSERT_TRUE(reference.ok()) << reference.error();
    for (const std::string& text : texts) {
      // The repaired text, and for each of its offsets that begins a
      // character the offset in `text`.
      std::string repaired;
      std::vector<size_t> offset(4 * text.size() + 1, std::string::npos);
      std::vector<size_t> starts;
      for (size_t i = 0; i < text.size();) {
        size_t n = charLength(text, i);
        bool invalid = n == 1 && static_cast<unsigned char>(text[i]) >= 0x80;
        offset[repaired.size()] = i;
        starts.push_back(i);
        repaired += invalid ? "\uFFFD" : text.substr(i, n);
        i += n;
      }
      offset[repaired.size()] = text.size();
      starts.push_back(text.size());
      auto toText = [&](std::optional<Span> s) {
        if (s) {
          s->begin = offset[s->begin];
          s->end = offset[s->end];
          if (s->groupBegin != std::string::npos) {
            s->groupBegin = offset[s->groupBegin];
            s->groupEnd = offset[s->groupEnd];
          }
        }
        return s;
      };
      for (size_t k = 0, r = 0; k < starts.size(); ++k, ++r) {
        while (offset[r] == std::string::npos) {
          ++r;
        }
        auto want = toText(find(reference, repaired, r));
        auto got = find(*bytes, text, starts[k]);
        ASSERT_EQ(got, want) << printable(text) << " from " << starts[k];
      }
    }
  }
}

// Constructs whose byte-mode form would read a different character from
// the model's are refused, naming the construct and where it stands.
TEST(Utf8PatternTest, RefusesConstructsWithoutExactByteForm) {
  struct Case {
    const char* rule;
    const char* named;
  };
  const Case cases[] = {
      {"a\\C", "\\C at offset 1"},
      {"\\pL", "\\pL at offset 0"},
      {"x\\p{Han}", "\\p{Han} at offset 1"},
      {"\\PL", "\\PL at offset 0"},
      {"[《》]", "《 at offset 1"},
      {"[^é]", "é at offset 2"},
      {"[[:^alpha:]]", "[:^alpha:] at offset 1"},
      {"[\\D]", "\\D at offset 1"},
      {"a\\B", "\\B at offset 1"},
      {"\\x{d800}", "\\x{d800} at offset 0"},
      {"(?i)《", "《 at offset 4"},
      {"(?i)[^k]", "[^k] at offset 4"},
      {"(?i)\\W", "\\W at offset 4"},
      // Two wildcards in a row could split one character between them.
      {"a..", ". at offset 2"},
      {"<.{2}>", ". at offset 1"},
      {"(?:a.|.)*", ". at offset 6"},
      {"\xff", "byte 0xff at offset 0"},
      {"(?=a)", "(?= at offset 0"},
      {"(a", "( at offset 0"},
  };
  for (const Case& c : cases) {
    auto [bytePattern, err] = toBytePattern(c.rule);
    EXPECT_TRUE(err.failed()) << printable(c.rule) << " gave " << bytePattern;
    EXPECT_NE(err.text().find(c.named), std::string::npos)
        << printable(c.rule) << ": " << err.text();
  }
}

}  // namespace
