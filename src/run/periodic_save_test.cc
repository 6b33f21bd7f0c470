#include "run/periodic_save.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using Clock = PeriodicSave::Clock;

Checkpoint at(int64_t nextPage) {
  Checkpoint cp;
  cp.nextPage = nextPage;
  return cp;
}

// What the saver saved, when each save began, and on which kind of thread.
class Saves {
 public:
  explicit Saves(bool fail = false) : fail_(fail) {}

  PeriodicSave::Save save() {
    return [this](const Checkpoint& cp) {
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      std::lock_guard lock(mutex_);
      pages_.push_back(cp.nextPage);
      starts_.push_back(Clock::now());
      interruptsHeld_ = interruptsHeld_ && sigismember(&mask, SIGINT) == 1;
      changed_.notify_all();
      return fail_ ? Error("write out.checkpoint: disk full") : Error();
    };
  }
  // Waits (10 s at most) until `count` saves began.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return pages_.size() >= count; });
  }
  std::vector<int64_t> pages() {
    std::lock_guard lock(mutex_);
    return pages_;
  }
  std::vector<Clock::time_point> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  bool interruptsHeld() {
    std::lock_guard lock(mutex_);
    return interruptsHeld_;
  }

 private:
  const bool fail_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> pages_;
  std::vector<Clock::time_point> starts_;
  bool interruptsHeld_ = true;
};

// Pages done within the interval wait for it, and share one save: the
// newest's, which stopping saves at once, on a thread that takes no
// interrupt (the harvest's thread takes them).
TEST(PeriodicSaveTest, PagesWithinTheIntervalShareOneSave) {
  Saves saves;
  PeriodicSave saver(saves.save(), hours(1), Clock::now());
  ASSERT_TRUE(saver.start().ok());
  for (int64_t page = 2; page <= 50; ++page) {
    ASSERT_TRUE(saver.offer(at(page)).ok());
  }
  EXPECT_TRUE(saves.pages().empty());
  EXPECT_TRUE(saver.stop(PeriodicSave::kSaveNewest).ok());
  EXPECT_EQ(saves.pages(), std::vector<int64_t>{50});
  EXPECT_TRUE(saves.interruptsHeld());
  // Stopped, it saves nothing more.
  EXPECT_TRUE(saver.offer(at(51)).ok());
  EXPECT_TRUE(saver.stop(PeriodicSave::kSaveNewest).ok());
  EXPECT_EQ(saves.pages(), std::vector<int64_t>{50});
}

// A page slower than the interval is saved as soon as it is handed over;
// faster ones wait, and no two saves begin less than an interval apart.
TEST(PeriodicSaveTest, SavesAtMostOnceAnInterval) {
  const milliseconds interval(50);
  Saves saves;
  PeriodicSave saver(saves.save(), interval, Clock::now() - hours(1));
  ASSERT_TRUE(saver.start().ok());
  const Clock::time_point handed = Clock::now();
  ASSERT_TRUE(saver.offer(at(2)).ok());
  ASSERT_TRUE(saves.waitFor(1));
  // Far less than the interval on any machine that runs the suite.
  EXPECT_LT(saves.starts()[0] - handed, milliseconds(2000));
  for (int64_t page = 3; page <= 40; ++page) {
    ASSERT_TRUE(saver.offer(at(page)).ok());
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_TRUE(saver.stop(PeriodicSave::kSaveNewest).ok());
  const std::vector<int64_t> pages = saves.pages();
  const std::vector<Clock::time_point> starts = saves.starts();
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages.back(), 40);
  // 38 pages in about 190 ms: about four saves, never one a page.
  EXPECT_LT(pages.size(), 20u);
  for (size_t i = 1; i < pages.size(); ++i) {
    EXPECT_LT(pages[i - 1], pages[i]);
    if (i + 1 < pages.size()) {  // the last one, at stop, does not wait
      EXPECT_GE(starts[i] - starts[i - 1], interval) << i;
    }
  }
}

// A checkpoint not yet saved is dropped by kDropNewest and by the saver's
// end without a stop.
TEST(PeriodicSaveTest, DroppedNewestIsNeverSaved) {
  Saves saves;
  {
    PeriodicSave saver(saves.save(), hours(1), Clock::now());
    ASSERT_TRUE(saver.start().ok());
    ASSERT_TRUE(saver.offer(at(2)).ok());
    EXPECT_TRUE(saver.stop(PeriodicSave::kDropNewest).ok());
  }
  {
    PeriodicSave saver(saves.save(), hours(1), Clock::now());
    ASSERT_TRUE(saver.start().ok());
    ASSERT_TRUE(saver.offer(at(3)).ok());
  }
  EXPECT_TRUE(saves.pages().empty());
}

// A failed save is returned once, by the next offer or by the stop, and
// nothing is saved after it.
TEST(PeriodicSaveTest, FailedSaveIsReportedOnceAndEndsTheSaving) {
  for (bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "by stop" : "by offer");
    Saves saves(true);
    PeriodicSave saver(saves.save(), milliseconds(0), Clock::now());
    ASSERT_TRUE(saver.start().ok());
    ASSERT_TRUE(saver.offer(at(2)).ok());
    ASSERT_TRUE(saves.waitFor(1));
    if (!byStop) {
      // The thread records the failure right after the save returns it.
      Error err;
      for (int i = 0; i < 1000 && err.ok(); ++i) {
        err = saver.offer(at(3));
        std::this_thread::sleep_for(milliseconds(2));
      }
      EXPECT_EQ(err.text(), "write out.checkpoint: disk full");
      EXPECT_TRUE(saver.offer(at(4)).ok());
    }
    Error last = saver.stop(PeriodicSave::kSaveNewest);
    EXPECT_EQ(last.text(), byStop ? "write out.checkpoint: disk full" : "");
    EXPECT_EQ(saves.pages(), std::vector<int64_t>{2});
  }
}

}  // namespace
