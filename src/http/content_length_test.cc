#include "http/content_length.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr auto None = ContentLengthFault::None;
constexpr auto Unreadable = ContentLengthFault::Unreadable;
constexpr auto Different = ContentLengthFault::Different;

TEST(ContentLengthTest, TakesOneLengthAndRefusesWhatCannotFrameTheBody) {
  struct Case {
    std::vector<std::string> fields;  // the values, field by field
    ContentLengthFault fault;         // of the last field
    std::optional<uint64_t> length;   // after the last field
  };
  const Case cases[] = {
      {{"5"}, None, 5},
      {{"0"}, None, 0},
      {{" 5\t"}, None, 5},
      {{"007"}, None, 7},
      {{"9223372036854775807"}, None, 9223372036854775807u},
      // The same length repeated, in one field or in two.
      {{"5, 5"}, None, 5},
      {{"5,5 ,  5"}, None, 5},
      {{"5", "5"}, None, 5},
      {{"5", "5, 5"}, None, 5},

      // Formerly taken by libcurl as 5, 1, 0 or 100, or its overflow as no
      // length at all, so a body cut short passed as whole.
      {{"+5"}, Unreadable, std::nullopt},
      {{"1 00"}, Unreadable, std::nullopt},
      {{"0x64"}, Unreadable, std::nullopt},
      {{"100x"}, Unreadable, std::nullopt},
      {{"12345678901234567890"}, Unreadable, std::nullopt},
      {{"9223372036854775808"}, Unreadable, std::nullopt},
      {{"99999999999999999999999"}, Unreadable, std::nullopt},
      {{"-5"}, Unreadable, std::nullopt},
      {{""}, Unreadable, std::nullopt},
      {{"abc"}, Unreadable, std::nullopt},
      {{"5,"}, Unreadable, std::nullopt},
      {{",5"}, Unreadable, std::nullopt},
      {{"5, x"}, Unreadable, std::nullopt},
      {{"5\xef\xbc\x95"}, Unreadable, std::nullopt},  // a full-width digit
      {{"5", "-5"}, Unreadable, 5},

      {{"100, 50"}, Different, std::nullopt},
      {{"100", "50"}, Different, 100},
      {{"100", "100, 50"}, Different, 100},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& f : c.fields) {
      name += "[" + f + "]";
    }
    SCOPED_TRACE(name);
    std::optional<uint64_t> length;
    ContentLengthFault fault = None;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      fault = readContentLength(c.fields[i], &length);
      if (i + 1 < c.fields.size()) {
        ASSERT_EQ(fault, None);
      }
    }
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(length, c.length);
  }
}

}  // namespace
