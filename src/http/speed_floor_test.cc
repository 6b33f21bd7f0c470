#include "http/speed_floor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(SpeedFloorTest, EndsATrickleAndSparesAPaceAboveTheFloor) {
  struct Case {
    const char* name;
    uint64_t bytesPerSecond;
    milliseconds period;
    milliseconds tick;  // bytes arrive, and the floor is checked, per tick
    std::function<size_t(int)> bytesAt;  // bytes at tick 1, 2, ...
    // The first tick at which the floor holds lies in [first, last]; -1
    // for never within 600 s.
    int first;
    int last;
  };
  auto every = [](int ticks, size_t bytes) {
    return [=](int t) { return t % ticks == 0 ? bytes : size_t{0}; };
  };
  const Case cases[] = {
      {"silence", 100, seconds(60), seconds(1), every(1, 0), 60, 60},
      {"a byte every 3 s", 100, seconds(60), seconds(1), every(3, 1), 60, 60},
      {"just under the floor", 100, seconds(60), seconds(1), every(1, 95), 60,
       60},
      {"above the floor", 100, seconds(60), seconds(1), every(1, 120), -1, -1},
      // 7000 bytes a burst: every stretch of 60 s or a little more holds one.
      {"bursts above the floor on average", 100, seconds(60), seconds(1),
       every(50, 7000), -1, -1},
      // Fast for 100 s, then a trickle: not cut while a stretch of the
      // period reaches back into the fast part, cut soon after.
      {"a trickle after a fast start", 100, seconds(60), seconds(1),
       [](int t) {
         return size_t{t <= 100 ? 10000u : t % 5 == 0 ? 1u : 0u};
       },
       160, 169},
      {"short period", 100, milliseconds(1500), milliseconds(100), every(2, 1),
       15, 15},
      {"no floor", 0, seconds(60), seconds(1), every(1, 0), -1, -1},
      {"no period", 100, seconds(0), seconds(1), every(1, 0), -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedFloor::Clock::time_point start{};
    SpeedFloor floor(c.bytesPerSecond, c.period, start);
    int first = -1;
    const int ticks = static_cast<int>(seconds(600) / c.tick);
    for (int t = 1; t <= ticks && first < 0; ++t) {
      SpeedFloor::Clock::time_point now = start + t * c.tick;
      floor.add(c.bytesAt(t), now);
      if (floor.below(now)) {
        first = t;
      }
    }
    EXPECT_GE(first, c.first);
    EXPECT_LE(first, c.last);
  }
}

}  // namespace
