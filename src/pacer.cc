/*
 * Spaces out successive starts: nextStart() turns the current interval into a wait, which
 * throttled() lengthens and a run of succeeded() calls shortens again.
 */
#include "pacer.h"

#include <algorithm>

using std::chrono::milliseconds;

Pacer::Pacer(PaceSettings settings, uint64_t seed)
    : settings_(settings), interval_(settings.wait), random_(seed) {}

milliseconds Pacer::nextStart(Clock::time_point now) {
  milliseconds gap = interval_;
  if (settings_.randomWait && gap.count() > 0) {
    std::uniform_real_distribution<double> factor(0.5, 1.5);
    gap = milliseconds(static_cast<int64_t>(static_cast<double>(gap.count()) *
                                            factor(random_)));
  }
  milliseconds wait{0};
  if (lastStart_) {
    Clock::time_point allowed = *lastStart_ + gap;
    if (allowed > now) {
      // Rounded up, as 0.4 ms cut to 0 would start too early.
      wait = std::chrono::ceil<milliseconds>(allowed - now);
    }
  }
  // The planned start, not the time of this call, so back-to-back calls queue up.
  lastStart_ = now + wait;
  return wait;
}

void Pacer::throttled() {
  successes_ = 0;
  // Doubling a zero interval gives zero, so FirstSlowPace is the floor.
  interval_ = std::min(SlowestPace, std::max(FirstSlowPace, interval_ * 2));
}

void Pacer::succeeded() {
  if (!slowedDown() || ++successes_ < RecoverAfter) {
    return;
  }
  successes_ = 0;
  milliseconds halved = interval_ / 2;
  // From FirstSlowPace itself, half is below it, so the configured wait returns at once.
  interval_ = halved < FirstSlowPace ? settings_.wait
                                     : std::max(halved, settings_.wait);
}
