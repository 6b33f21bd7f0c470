#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Boundaries of the well-formed ranges, and the near-misses beside them.
TEST(Utf8Test, SequenceLengthAtTheRangeBoundaries) {
  struct Case {
    std::string bytes;
    size_t length;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {std::string(1, '\0'), 1},
      {"\x7F", 1},
      {"\x80", 0},              // a continuation byte alone
      {"\xC0\x80", 0},          // overlong NUL
      {"\xC1\xBF", 0},          // overlong
      {"\xC2\x80", 2},          // U+0080
      {"\xDF\xBF", 2},          // U+07FF
      {"\xC2", 0},              // cut
      {"\xC2\x41", 0},          // not a continuation
      {"\xE0\x9F\xBF", 0},      // overlong
      {"\xE0\xA0\x80", 3},      // U+0800
      {"\xED\x9F\xBF", 3},      // U+D7FF
      {"\xED\xA0\x80", 0},      // surrogate U+D800
      {"\xEF\xBF\xBD", 3},      // U+FFFD
      {"\xE4\xB8", 0},          // cut
      {"\xF0\x8F\xBF\xBF", 0},  // overlong
      {"\xF0\x90\x80\x80", 4},  // U+10000
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},  // no such lead
      {"\xFF", 0},
      {"\xE4\xB8\xAD\xE6", 3},  // only the first character counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8SequenceLength(c.bytes), c.length)
        << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Test, DecodeAndEncodeRoundTripEveryScalarValue) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    std::string bytes = utf8Encode(cp);
    size_t n = utf8SequenceLength(bytes);
    ASSERT_EQ(n, bytes.size()) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(utf8Decode(bytes, n), cp)
        << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(Utf8Test, InvalidBytesBecomeOneReplacementEach) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // one already there
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut sequence, byte by byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"12345678\x80", "12345678\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaceInvalidUtf8(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(isValidUtf8(replaceInvalidUtf8(c.in)));
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

// ASCII is passed in blocks of eight bytes: an invalid byte or a sequence
// at any place in or across a block is still seen.
TEST(Utf8Test, FirstInvalidByteAtEveryPlaceInLongAscii) {
  for (size_t at = 0; at < 40; ++at) {
    std::string text(40, 'a');
    text[at] = '\xFF';
    EXPECT_EQ(firstInvalidUtf8(text), at);
    if (at + 3 <= text.size()) {
      text.replace(at, 3, "\xE4\xB8\xAD");
      EXPECT_EQ(firstInvalidUtf8(text), text.size()) << at;
      text[at + 2] = 'a';  // cut: the lead byte is the invalid one
      EXPECT_EQ(firstInvalidUtf8(text), at);
    }
  }
}

// Three-byte sequences take a quicker road than the others: every three
// bytes around the range boundaries, after ASCII or not, give the first
// invalid byte that a walk by sequence length finds.
TEST(Utf8Test, FirstInvalidByteAgreesWithSequenceLengths) {
  const unsigned char bytes[] = {0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (unsigned char b0 : bytes) {
    for (unsigned char b1 : bytes) {
      for (unsigned char b2 : bytes) {
        for (std::string text : {std::string(), std::string("12345678")}) {
          text += {char(b0), char(b1), char(b2)};
          size_t want = 0;
          while (want < text.size()) {
            size_t n = utf8SequenceLength(text.substr(want));
            if (n == 0) {
              break;
            }
            want += n;
          }
          ASSERT_EQ(firstInvalidUtf8(text), want)
              << testing::PrintToString(text);
        }
      }
    }
  }
}

}  // namespace
