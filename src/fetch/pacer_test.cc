#include "fetch/pacer.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using Clock = Pacer::Clock;

TEST(PacerTest, KeepsTheWaitBetweenStarts) {
  Pacer pacer({milliseconds(200), false}, 1);
  Clock::time_point t0{};
  EXPECT_EQ(pacer.nextStart(t0), milliseconds(0));
  // 50 ms later, the next start is 150 ms away; it is then taken as done.
  EXPECT_EQ(pacer.nextStart(t0 + milliseconds(50)), milliseconds(150));
  // A request that took long needs no wait after it.
  EXPECT_EQ(pacer.nextStart(t0 + milliseconds(900)), milliseconds(0));
  Pacer none({milliseconds(0), false}, 1);
  EXPECT_EQ(none.nextStart(t0), milliseconds(0));
  EXPECT_EQ(none.nextStart(t0), milliseconds(0));
}

TEST(PacerTest, RandomWaitsSpreadBetweenHalfAndOneAndAHalf) {
  Pacer pacer({milliseconds(1000), true}, 42);
  Clock::time_point now{};
  pacer.nextStart(now);
  milliseconds low = milliseconds::max(), high = milliseconds::zero();
  for (int i = 0; i < 500; ++i) {
    milliseconds wait = pacer.nextStart(now);
    now += wait;
    low = std::min(low, wait);
    high = std::max(high, wait);
  }
  EXPECT_GE(low, milliseconds(500));
  EXPECT_LE(high, milliseconds(1500));
  EXPECT_LT(low, milliseconds(600));
  EXPECT_GT(high, milliseconds(1400));
}

TEST(PacerTest, SlowsDownOnThrottleAndRecoversStepByStep) {
  Pacer pacer({milliseconds(300), false}, 1);
  pacer.throttled();
  EXPECT_EQ(pacer.interval(), milliseconds(1000));
  pacer.throttled();
  pacer.throttled();
  EXPECT_EQ(pacer.interval(), milliseconds(4000));
  for (int i = 0; i < 10; ++i) {
    pacer.throttled();
  }
  EXPECT_EQ(pacer.interval(), Pacer::SlowestPace);
  // Each run of RecoverAfter answers halves the pace; a throttle between
  // them starts the count again.
  std::vector<milliseconds> steps;
  for (int i = 0; i < 7 * Pacer::RecoverAfter; ++i) {
    if (i == 2) {
      pacer.throttled();  // 60 s stays 60 s
    }
    pacer.succeeded();
    steps.push_back(pacer.interval());
  }
  EXPECT_EQ(steps[Pacer::RecoverAfter], milliseconds(60000));
  EXPECT_EQ(steps[Pacer::RecoverAfter + 1], milliseconds(30000));
  EXPECT_EQ(pacer.interval(), milliseconds(300));
  EXPECT_FALSE(pacer.slowedDown());
}

// A site's Crawl-delay raises the wait, for the very next start too, and a
// slow-down comes back to it, not to the wait configured before.
TEST(PacerTest, RaisedWaitHoldsAndNeverLowers) {
  Pacer pacer({milliseconds(200), false}, 1);
  Clock::time_point t0{};
  EXPECT_EQ(pacer.nextStart(t0), milliseconds(0));
  pacer.raiseWait(milliseconds(300));
  EXPECT_EQ(pacer.waitAt(t0), milliseconds(300));
  pacer.raiseWait(milliseconds(100));
  EXPECT_EQ(pacer.interval(), milliseconds(300));
  EXPECT_FALSE(pacer.slowedDown());
  pacer.throttled();
  for (int i = 0; i < Pacer::RecoverAfter; ++i) {
    pacer.succeeded();
  }
  EXPECT_EQ(pacer.interval(), milliseconds(300));
}

}  // namespace
