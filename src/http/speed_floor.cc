/*
 * Measures a transfer's average pace over a sliding stretch of time. Both adding bytes and
 * checking may set a mark, a time with the byte total so far, in a ring. The check compares the
 * bytes since a mark at least one period old with what the floor asks for.
 */
#include "http/speed_floor.h"

#include <algorithm>

SpeedFloor::SpeedFloor(uint64_t bytesPerSecond,
                       std::chrono::milliseconds period,
                       Clock::time_point start)
    : bytesPerSecond_(bytesPerSecond), period_(period) {
  marks_[0] = Mark{start, 0};
}

void SpeedFloor::markIfDue(Clock::time_point now) {
  // With a period of 60 s the step is 7.5 s, so calls once a second set marks 8 s apart.
  const std::chrono::milliseconds step =
      std::max(period_ / Slots, std::chrono::milliseconds(1));
  if (now - marks_[newest_].at < step) {
    return;
  }
  newest_ = (newest_ + 1) % marks_.size();
  marks_[newest_] = Mark{now, total_};
  if (count_ < marks_.size()) {
    ++count_;
  }
}

void SpeedFloor::add(size_t bytes, Clock::time_point now) {
  // Marked before adding, so these bytes fall into the stretch that begins at the mark.
  markIfDue(now);
  total_ += bytes;
}

bool SpeedFloor::below(Clock::time_point now) {
  if (bytesPerSecond_ == 0 || period_.count() <= 0) {
    return false;
  }
  markIfDue(now);
  // The newest mark at least `period` old: the stretch from it to now.
  for (size_t back = 0; back < count_; ++back) {
    const Mark& m = marks_[(newest_ + marks_.size() - back) % marks_.size()];
    if (now - m.at >= period_) {
      std::chrono::duration<double> stretch = now - m.at;
      double floor = static_cast<double>(bytesPerSecond_) * stretch.count();
      return static_cast<double>(total_ - m.total) < floor;
    }
  }
  return false;
}
