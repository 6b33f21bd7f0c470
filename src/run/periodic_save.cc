/*
 * Passes checkpoints from the caller to a saving thread through one slot, newest_, guarded by
 * mutex_. offer() overwrites the slot and wakes run(), which waits out the interval, empties the
 * slot and saves. A failed save ends the thread, and its error waits in err_ for the next offer()
 * or stop().
 */
#include "run/periodic_save.h"

#include <utility>

#include "base/signal_free_thread.h"

PeriodicSave::PeriodicSave(Save save, Clock::duration interval,
                           Clock::time_point lastSave)
    : save_(std::move(save)), interval_(interval), lastSave_(lastSave) {}

PeriodicSave::~PeriodicSave() {
  (void)stop(kDropNewest);
}

Error PeriodicSave::start() {
  return startSignalFreeThread(thread_, [this] { run(); });
}

Error PeriodicSave::offer(Checkpoint cp) {
  std::lock_guard lock(mutex_);
  if (failed_) {
    return takeError();
  }
  newest_ = std::move(cp);
  changed_.notify_one();
  return Error();
}

Error PeriodicSave::stop(Newest newest) {
  {
    std::lock_guard lock(mutex_);
    if (stop_ == Stop::kNo) {
      stop_ = newest == kSaveNewest ? Stop::kSave : Stop::kDrop;
    }
    changed_.notify_one();
  }
  // Joined with mutex_ released, since run() must take it again to finish.
  if (thread_.joinable()) {
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return takeError();
}

void PeriodicSave::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ != Stop::kNo || newest_; });
    if (stop_ == Stop::kNo) {
      // Only a stop cuts this wait short; an offer meanwhile just replaces newest_.
      changed_.wait_until(lock, lastSave_ + interval_,
                          [&] { return stop_ != Stop::kNo; });
    }
    if (stop_ == Stop::kDrop || !newest_) {
      return;
    }
    const bool last = stop_ == Stop::kSave;
    Checkpoint cp = std::move(*newest_);
    newest_.reset();
    lastSave_ = Clock::now();
    // Released so that offer() does not block while save_ runs.
    lock.unlock();
    Error err = save_(cp);
    lock.lock();
    if (!err.ok()) {
      failed_ = true;
      err_ = std::move(err);
      return;
    }
    if (last) {
      return;
    }
  }
}

Error PeriodicSave::takeError() {
  Error err = std::move(err_);
  err_ = Error();
  return err;
}
