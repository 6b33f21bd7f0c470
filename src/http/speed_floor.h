#ifndef BOOKLIST_SRC_HTTP_SPEED_FLOOR_H_
#define BOOKLIST_SRC_HTTP_SPEED_FLOOR_H_

// A floor under the pace of a transfer, as curl's --speed-limit and
// --speed-time set one: the transfer is too slow once a stretch of at least
// `period`, up to now, brought fewer than `bytesPerSecond` bytes a second on
// average. A trickle that keeps the server from ever falling silent is so
// ended, a healthy link that is merely slow is not.
//
//   SpeedFloor floor(100, std::chrono::seconds(60), Clock::now());
//   floor.add(n, Clock::now());    // as bytes arrive
//   if (floor.below(Clock::now())) { ... give up ... }
//
// A floor of 0 bytes a second, or a period of 0, never holds.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

class SpeedFloor {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts measuring at `start`, with nothing counted.
  SpeedFloor(uint64_t bytesPerSecond, std::chrono::milliseconds period,
             Clock::time_point start);

  // Counts `bytes` that arrived at `now`.
  void add(size_t bytes, Clock::time_point now);

  // True when the last `period` or a little more, up to `now`, averaged
  // below the floor; never before `period` has passed since the start.
  // Times given to add and below must not go back.
  bool below(Clock::time_point now);

 private:
  struct Mark {
    Clock::time_point at;
    uint64_t total = 0;  // bytes counted before `at`
  };
  // Marks are set at least period/Slots apart, so the stretch measured is
  // at most that much longer than the period, given calls that often.
  static constexpr int Slots = 8;

  void markIfDue(Clock::time_point now);

  const uint64_t bytesPerSecond_;
  const std::chrono::milliseconds period_;
  uint64_t total_ = 0;
  // The newest Slots + 1 marks in a ring: of those no older than `period`
  // at most Slots fit, so the newest one older than that is kept.
  std::array<Mark, Slots + 1> marks_{};
  size_t newest_ = 0;
  size_t count_ = 1;
};

#endif  // BOOKLIST_SRC_HTTP_SPEED_FLOOR_H_
