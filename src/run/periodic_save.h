#ifndef BOOKLIST_SRC_RUN_PERIODIC_SAVE_H_
#define BOOKLIST_SRC_RUN_PERIODIC_SAVE_H_

// Saves a run's newest checkpoint on a thread of its own, at most once an
// interval: the harvest hands each page's checkpoint over and goes on at
// once, and the pages done within one interval share one save. A page
// slower than the interval is saved as soon as it is handed over.
//
//   PeriodicSave saver([&](const Checkpoint& cp) { return keep(cp); },
//                      std::chrono::seconds(1), PeriodicSave::Clock::now());
//   if (!saver.start().ok()) ...            // save each page yourself
//   Error err = saver.offer(cp);            // an earlier save's failure
//   Error err2 = saver.stop(PeriodicSave::kSaveNewest);

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.h"
#include "run/checkpoint.h"

class PeriodicSave {
 public:
  using Clock = std::chrono::steady_clock;
  // Called on the saver's thread, which takes no signals; what it uses
  // must outlive the saver.
  using Save = std::function<Error(const Checkpoint& cp)>;
  enum Newest { kSaveNewest, kDropNewest };

  // Saves with `save` at most once an `interval`; the last save before
  // this one began at `lastSave`.
  PeriodicSave(Save save, Clock::duration interval, Clock::time_point lastSave);
  ~PeriodicSave();  // as stop(kDropNewest)
  PeriodicSave(const PeriodicSave&) = delete;
  PeriodicSave& operator=(const PeriodicSave&) = delete;

  // Starts the thread, which takes no signals; an error when none could
  // be had.
  Error start();

  // `cp` is the run's newest checkpoint: saved when the last save is an
  // interval old, at once when it is already; one handed over before and
  // not yet saved gives way to it. The failure of a save since the last
  // call, once: after a failure nothing more is saved.
  Error offer(Checkpoint cp);

  // Ends the thread after the save under way; the newest checkpoint not
  // yet saved is saved first (kSaveNewest) or dropped. A save's failure
  // not yet returned. Later calls do nothing.
  Error stop(Newest newest);

 private:
  enum class Stop { kNo, kSave, kDrop };

  void run();
  Error takeError();

  const Save save_;
  const Clock::duration interval_;
  std::mutex mutex_;  // guards what follows, but for the thread
  std::condition_variable changed_;
  Clock::time_point lastSave_;
  std::optional<Checkpoint> newest_;  // handed over, not yet saved
  Stop stop_ = Stop::kNo;
  bool failed_ = false;
  Error err_;  // a save's failure, until returned
  std::thread thread_;
};

#endif  // BOOKLIST_SRC_RUN_PERIODIC_SAVE_H_
