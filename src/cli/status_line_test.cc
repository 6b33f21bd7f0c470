#include "cli/status_line.h"

#include <gtest/gtest.h>

using std::chrono::milliseconds;

// Former bug: the time left jumped with every page (10 s, 25 s, 12 s, 6 s)
// and read "0s left" with pages still to go.
TEST(PaceEstimateTest, MovesSmoothlyAndNeverSaysNoneLeftTooEarly) {
  PaceEstimate pace;
  EXPECT_FALSE(pace.secondsLeft(10, milliseconds(0)).has_value());
  pace.pageTook(milliseconds(1000));
  EXPECT_EQ(pace.secondsLeft(10, milliseconds(0)), 10);
  // One slow page moves the estimate by a fifth of the difference.
  pace.pageTook(milliseconds(6000));
  EXPECT_EQ(pace.secondsLeft(10, milliseconds(0)), 20);
  // Counts down while a page is under way, but never to 0 with pages left.
  EXPECT_EQ(pace.secondsLeft(1, milliseconds(1500)), 1);
  EXPECT_EQ(pace.secondsLeft(1, milliseconds(60000)), 1);
  PaceEstimate quick;
  quick.pageTook(milliseconds(40));
  EXPECT_EQ(quick.secondsLeft(3, milliseconds(0)), 1);
  EXPECT_EQ(quick.secondsLeft(0, milliseconds(0)), 0);
}

TEST(FitFieldsTest, DropsWholeFieldsFromTheEnd) {
  const std::vector<std::string> fields = {"page 3 (3 of 10)", "12 records",
                                           "4s left"};
  EXPECT_EQ(fitFields(fields, 80), "page 3 (3 of 10), 12 records, 4s left");
  EXPECT_EQ(fitFields(fields, 37), "page 3 (3 of 10), 12 records, 4s left");
  EXPECT_EQ(fitFields(fields, 36), "page 3 (3 of 10), 12 records");
  EXPECT_EQ(fitFields(fields, 20), "page 3 (3 of 10)");
  EXPECT_EQ(fitFields(fields, 6), "page 3");
  EXPECT_EQ(fitFields({}, 10), "");
}
