/*
 * Checks the percent codec from both sides: tables of good and broken escapes for reading, then
 * encoding, which is tied back to decoding by a round trip over all 256 byte values.
 */
#include "base/percent_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(PercentCodecTest, EscapeNeedsPercentAndTwoHexDigits) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"%41", 0x41},  {"%4a", 0x4A}, {"%4A", 0x4A}, {"%ff", 0xFF}, {"%00", 0},
      {"%2e.", 0x2E}, {"%", -1},     {"%4", -1},    {"%4g", -1},   {"%g4", -1},
      {"%%41", -1},   {"41", -1},    {"%+1", -1},   {"% 1", -1},   {"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentEscapeValue(c.text), c.value) << c.text;
  }
}

// One bad '%' discards the whole result, even after good text: "ok%41%" gives nullopt and not
// "okA".
TEST(PercentCodecTest, DecodeFailsOnAnyPercentWithoutAnEscape) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"al%20ice", "al ice"},
      {"s%40cret%3A1", "s@cret:1"},
      {"%2525", "%25"},  // decoded once only
      {"%e4%b8%ad", "\xE4\xB8\xAD"},
      {"a%", std::nullopt},
      {"a%4", std::nullopt},
      {"%zz", std::nullopt},
      {"ok%41%", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentDecode(c.text), c.want) << c.text;
  }
  // The expected text needs its length, since a plain literal would end at the NUL that "%00"
  // decodes to.
  EXPECT_EQ(percentDecode(std::string("a%00b", 5)), std::string("a\0b", 3));
}

TEST(PercentCodecTest, EncodeKeepsOnlyWhatItIsToldAndDecodesBack) {
  std::string every;
  // The counter is an int because an unsigned char would wrap to 0 before reaching 256.
  for (int b = 0; b < 256; ++b) {
    every += static_cast<char>(b);
  }
  std::string encoded = percentEncode(every, isUnreserved);
  EXPECT_EQ(percentDecode(encoded), every);
  for (char c : encoded) {
    EXPECT_TRUE(isUnreserved(c) || c == '%') << static_cast<int>(c);
  }

  EXPECT_EQ(percentEncode("Az09-._~", isUnreserved), "Az09-._~");
  EXPECT_EQ(percentEncode("a b@c:/%\xE4", isUnreserved),
            "a%20b%40c%3A%2F%25%E4");
  // Bytes above 0x7F with letters in both digits show that the output is upper case.
  EXPECT_EQ(percentEncode("\xAB\xCD", isUnreserved), "%AB%CD");
  EXPECT_EQ(percentEncode("", isUnreserved), "");
}

}  // namespace
