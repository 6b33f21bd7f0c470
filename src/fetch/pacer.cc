/*
 * Works out how long a request must wait after the start of the one before. waitAt() draws the gap
 * once and keeps it in gap_ until started() takes the start; a change of interval_ clears it too,
 * so the next wait follows the new pace.
 */
#include "fetch/pacer.h"

#include <algorithm>

using std::chrono::milliseconds;

Pacer::Pacer(PaceSettings settings, uint64_t seed)
    : settings_(settings), interval_(settings.wait), random_(seed) {}

milliseconds Pacer::waitAt(Clock::time_point now) {
  if (!gap_) {
    gap_ = interval_;
    if (settings_.randomWait && gap_->count() > 0) {
      std::uniform_real_distribution<double> factor(0.5, 1.5);
      gap_ = milliseconds(static_cast<int64_t>(
          static_cast<double>(gap_->count()) * factor(random_)));
    }
  }
  if (!lastStart_ || *lastStart_ + *gap_ <= now) {
    return milliseconds(0);
  }
  // Rounded up, as a wait cut to whole milliseconds could end before the gap is over.
  return std::chrono::ceil<milliseconds>(*lastStart_ + *gap_ - now);
}

void Pacer::started(Clock::time_point now) {
  lastStart_ = now;
  gap_.reset();
}

milliseconds Pacer::nextStart(Clock::time_point now) {
  milliseconds wait = waitAt(now);
  started(now + wait);
  return wait;
}

void Pacer::throttled() {
  successes_ = 0;
  gap_.reset();
  interval_ = std::min(SlowestPace, std::max(FirstSlowPace, interval_ * 2));
}

void Pacer::succeeded() {
  if (!slowedDown() || ++successes_ < RecoverAfter) {
    return;
  }
  successes_ = 0;
  gap_.reset();
  milliseconds halved = interval_ / 2;
  // From 4000 ms the pace goes to 2000, then 1000; 500 would be below FirstSlowPace, so the
  // configured wait returns.
  interval_ = halved < FirstSlowPace ? settings_.wait
                                     : std::max(halved, settings_.wait);
}

void Pacer::raiseWait(milliseconds wait) {
  if (wait <= settings_.wait) {
    return;
  }
  settings_.wait = wait;
  interval_ = std::max(interval_, wait);
  gap_.reset();
}
