#include "store/place_order.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using Places = std::vector<std::optional<int64_t>>;
constexpr auto none = std::nullopt;

TEST(KeptInOrderTest, KeepsTheLongestAscendingSeries) {
  struct Case {
    const char* name;
    Places places;
    std::optional<int64_t> after;
    std::vector<bool> kept;
  } cases[] = {
      {"all new", {none, none}, none, {false, false}},
      {"in order, new between",
       {10, none, 20, 30},
       none,
       {true, false, true, true}},
      // A book moved up to the front: it leaves, the ones it jumped stay.
      {"one moved to the front",
       {90, 10, 20, 30},
       none,
       {false, true, true, true}},
      // One series of each length: the one that ends lowest stays.
      {"two books swapped", {20, 10}, none, {false, true}},
      {"a moved book beside one other",
       {90, none, none, 10},
       none,
       {false, false, false, true}},
      {"a moved book in the middle",
       {10, 20, 90, 30},
       none,
       {true, true, false, true}},
      // Books at or before where the run's previous page ended were named
      // there or before it: here they have moved.
      {"at or below the run's previous page",
       {40, 50, 60},
       50,
       {false, false, true}},
      {"all below the run's previous page", {10, 20}, 50, {false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keptInOrder(c.places, c.after), c.kept) << c.name;
  }
}

TEST(SpreadPlacesTest, PlacesFitBetweenTheirBoundsOrNotAtAll) {
  using Result = std::optional<std::vector<int64_t>>;
  constexpr int64_t step = kPlaceStep;
  struct Case {
    const char* name;
    std::optional<int64_t> low, high;
    size_t count;
    Result places;
  } cases[] = {
      {"an empty store", none, none, 3,
       std::vector<int64_t>{0, step, 2 * step}},
      {"after the last", 5, none, 2,
       std::vector<int64_t>{5 + step, 5 + 2 * step}},
      {"before the first", none, 5, 2,
       std::vector<int64_t>{5 - 2 * step, 5 - step}},
      {"between two, evenly", 10, 30, 2, std::vector<int64_t>{16, 23}},
      {"just room", 10, 13, 2, std::vector<int64_t>{11, 12}},
      {"no room", 10, 12, 2, none},
      {"neighbours", 10, 11, 1, none},
      // The ends of the range stand for open bounds: never a place.
      {"near the top", INT64_MAX - step, none, 1, none},
      {"near the bottom", none, INT64_MIN + step, 1, none},
      // The gap, 2^64 - 3, overflows 64 bits.
      {"the whole range", INT64_MIN + 1, INT64_MAX - 1, 1,
       std::vector<int64_t>{-1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spreadPlaces(c.low, c.high, c.count), c.places) << c.name;
  }
}

}  // namespace
