#ifndef BOOKLIST_SRC_FETCH_PACER_H_
#define BOOKLIST_SRC_FETCH_PACER_H_

// The pace of a run's requests: at least the configured wait between the
// starts of two requests (drawn between 0.5 and 1.5 times it with
// randomWait), longer while the site asks to be spared.
//
//   Pacer pacer(settings, seed);
//   auto wait = pacer.nextStart(Clock::now());  // sleep this long, then send
//   pacer.throttled();   // the answer was 429 or 503: slow down
//   pacer.succeeded();   // any other answer: back to pace, step by step

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

struct PaceSettings {
  std::chrono::milliseconds wait{0};
  bool randomWait = false;
};

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // The slowest pace a run slows down to, and the pace a slow-down starts
  // from when the configured one is faster.
  static constexpr std::chrono::milliseconds SlowestPace{60000};
  static constexpr std::chrono::milliseconds FirstSlowPace{1000};
  // Answers in a row without a throttle status that halve a slow pace.
  static constexpr int RecoverAfter = 5;

  Pacer(PaceSettings settings, uint64_t seed);

  // How long to wait from `now` until the next request may start; that
  // start is then taken as the one the following request waits for.
  std::chrono::milliseconds nextStart(Clock::time_point now);

  // The same wait without taking the start: for a caller that starts a
  // request only when the wait is over, calling started() then. The wait
  // drawn for the next start stays the same until it is taken.
  std::chrono::milliseconds waitAt(Clock::time_point now);
  void started(Clock::time_point now);

  // A 429 or 503 answer: the pace doubles, from at least FirstSlowPace,
  // up to SlowestPace.
  void throttled();
  // Any other answer; after RecoverAfter of them in a row a slow pace
  // halves, and comes back to the configured one below FirstSlowPace.
  void succeeded();

  // The site asks for at least `wait` between the starts of two requests
  // (the Crawl-delay of its robots.txt): the configured wait becomes at
  // least that, never less than it was.
  void raiseWait(std::chrono::milliseconds wait);

  // The pace in force: the configured wait, or a slower one.
  std::chrono::milliseconds interval() const { return interval_; }
  // The longest wait that a start can set for the next one.
  std::chrono::milliseconds longestGap() const {
    return settings_.randomWait ? interval_ * 3 / 2 : interval_;
  }
  bool slowedDown() const { return interval_ > settings_.wait; }

 private:
  PaceSettings settings_;
  std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> lastStart_;
  std::optional<std::chrono::milliseconds> gap_;  // drawn for the next start
  int successes_ = 0;
  std::mt19937_64 random_;
};

#endif  // BOOKLIST_SRC_FETCH_PACER_H_
