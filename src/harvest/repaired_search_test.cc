#include "harvest/repaired_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Matches in pages with invalid bytes come back as the page's own bytes, at
// their own offsets.
TEST(RepairedSearchTest, MatchesAreThePagesBytes) {
  struct Case {
    const char* name;
    std::string rule;
    std::string page;
    std::vector<std::pair<size_t, std::string>> want;  // offset, text
  };
  const Case cases[] = {
      {"ValidPageAsItIs", "b.", "ab中b", {{1, "b中"}}},
      {"ReplacementReadsOneByte",
       R"(\x{FFFD})",
       "a\xFF"
       "b\xEF\xBF\xBD"
       "c\xFE",
       {{1, "\xFF"}, {3, "\xEF\xBF\xBD"}, {7, "\xFE"}}},
      {"OffsetsAfterManyInvalidBytes",
       "b+",
       "\xFF\xFE\xFD"
       "bb\xC0\xC1"
       "b",
       {{3, "bb"}, {7, "b"}}},
      {"CutSequenceIsTwoCharacters",
       "..",
       "\xE4\xB8"
       "x",
       {{0, "\xE4\xB8"}}},
      // An empty match is found again at the same place: the search steps
      // one character on, an invalid byte being one.
      {"EmptyMatchesBetweenInvalidBytes",
       "x*",
       "\xFF\xFE",
       {{0, ""}, {1, ""}, {2, ""}}},
      // An empty match found further on than the search began is found
      // again from there.
      {"EmptyMatchAheadTwice",
       R"(\b)",
       "  ab",
       {{2, ""}, {2, ""}, {4, ""}, {4, ""}}},
      // \C splits a U+FFFD; what falls inside it counts as after the byte.
      {"AnyByteInsideReplacement",
       R"(\C)",
       "\xFF",
       {{0, "\xFF"}, {1, ""}, {1, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Match> got = findAllRepaired(c.page, c.rule);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i][0].data() - c.page.data(),
                static_cast<ptrdiff_t>(c.want[i].first))
          << "match " << i;
      EXPECT_EQ(got[i][0], c.want[i].second) << "match " << i;
    }
  }
}

TEST(RepairedSearchTest, GroupThatTakesNoPartIsNull) {
  std::string page =
      "a\xFF"
      "b";
  std::vector<Match> got = findAllRepaired(page, "(x)|b");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0].data() - page.data(), 2);
  EXPECT_EQ(got[0][1].data(), nullptr);
}

}  // namespace
