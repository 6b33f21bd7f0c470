#include "run/checkpoint_keeper.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "run/exit_status.h"
#include "run/run_signals.h"
#include "run/run_start.h"

namespace {

// This part's count added to that of the parts before it. Counts read from
// a checkpoint are bounded, so the sum fits; were it ever not to, it stops
// at the largest count rather than turn negative.
int64_t added(int64_t before, int64_t now) {
  int64_t sum = 0;
  return __builtin_add_overflow(before, now, &sum) ? INT64_MAX : sum;
}

// The file's checkpoint is kept at most this often: what --continue does
// again after a kill or a power loss is at most about this much of the
// harvest, as with a store whose commits a power loss may take back.
constexpr std::chrono::seconds kSaveInterval{1};

// The file keeps no page's harvest (CheckpointHome::needsEachPage).
const PageHarvest kNoHarvest;

}  // namespace

CheckpointKeeper::CheckpointKeeper(RecordWriter& writer, RunTally& tally,
                                   RunConsole& console, const Checkpoint& cp,
                                   std::unique_ptr<CheckpointHome> home,
                                   const StoreBooks* books)
    : writer_(writer),
      tally_(tally),
      console_(console),
      before_(cp),
      nextPage_(cp.nextPage),
      nextNumber_(cp.nextNumber),
      failedPages_(cp.failedPages),
      home_(std::move(home)),
      books_(books),
      lastDone_(cp),
      streakStart_(cp) {
  if (books_ != nullptr) {
    console_.setNewBooks(before_.newBooks);
  }
  if (!home_->needsEachPage() && writer_.keepsCheckpoint()) {
    // The run's first checkpoint was kept as it was opened.
    saver_ = std::make_unique<PeriodicSave>(
        [this](const Checkpoint& cp) { return keepNewest(cp); }, kSaveInterval,
        PeriodicSave::Clock::now());
    if (!saver_->start().ok()) {
      saver_.reset();  // each page's checkpoint is then kept as it is done
    }
  }
}

bool CheckpointKeeper::pageDone(const PageHarvest& harvest, int64_t count,
                                PageFault fault) {
  const int64_t page = harvest.page;
  // Giving up on a failed streak goes back to the run as it stood before
  // the streak's first page.
  if (fault != PageFault::kNone && !inStreak_) {
    streakStart_ = lastDone_;
  }
  inStreak_ = fault != PageFault::kNone;
  if (fault == PageFault::kListing) {
    failedPages_.add(page);
  }
  // The largest page has no next one, and is counted as done apart; after
  // the largest number the crawl numbers no title.
  lastPageDone_ = page == INT64_MAX;
  nextPage_ = page == INT64_MAX ? page : page + 1;
  nextNumber_ = count == INT64_MAX ? count : count + 1;
  const Checkpoint whole = wholeRun();
  if (books_ != nullptr) {
    console_.setNewBooks(whole.newBooks);
  }
  lastDone_ = whole;
  return save(whole, harvest);
}

void CheckpointKeeper::siteFailing() {
  // The streak's pages gave no record; what they counted (failures, failed
  // and skipped books, books listed, numbers of titles without a record)
  // goes, as --continue counts them again. The time spent stays spent, and
  // the books new to the store are in it.
  const Checkpoint now = wholeRun();
  Checkpoint cp = streakStart_;
  cp.elapsedMs = now.elapsedMs;
  cp.newBooks = now.newBooks;
  // A failure is reported, and the run ends anyway. The streak's records
  // are cut off by --continue; those before it are synced first.
  (void)stopSaving(PeriodicSave::kDropNewest);
  (void)reported(keep(cp, [&] { return home_->rewind(cp); }));
}

void CheckpointKeeper::runStopped() {
  (void)stopSaving(PeriodicSave::kSaveNewest);
}

void CheckpointKeeper::runEnded() {
  (void)stopSaving(PeriodicSave::kDropNewest);
  // The records are on disk before the checkpoint goes; if they cannot be
  // synced, it stays, naming those that are.
  if (!reported(writer_.sync())) {
    return;
  }
  // From here on there is nothing to continue.
  if (writer_.keepsCheckpoint()) {
    setInterruptNotice(console_.drawsStatusLine()
                           ? "\r\033[Kbooklist: interrupted\n"
                           : "booklist: interrupted\n");
  }
  // A store's run ends also when its output keeps no checkpoint.
  for (const Error& err : home_->finish()) {
    console_.failure(err.text());
  }
}

int64_t CheckpointKeeper::pagesDone() const {
  return nextPage_ - before_.first + (lastPageDone_ ? 1 : 0);
}

Checkpoint CheckpointKeeper::wholeRun() const {
  Checkpoint w = before_;
  w.nextPage = nextPage_;
  w.nextNumber = nextNumber_;
  w.outputLength = writer_.length();
  w.failedPages = failedPages_;
  w.failures = added(w.failures, tally_.failures());
  w.failureStatus = worseFailure(w.failureStatus, tally_.failureStatus());
  w.records = added(w.records, tally_.records());
  w.books = added(w.books, tally_.books());
  w.elapsedMs = added(w.elapsedMs, tally_.elapsed().count());
  w.newBooks = added(w.newBooks, books_ != nullptr ? books_->newBooks() : 0);
  w.failedBooks.insert(w.failedBooks.end(), tally_.failedBooks().begin(),
                       tally_.failedBooks().end());
  w.skippedBooks.insert(w.skippedBooks.end(), tally_.skippedBooks().begin(),
                        tally_.skippedBooks().end());
  return w;
}

bool CheckpointKeeper::save(const Checkpoint& cp, const PageHarvest& harvest) {
  if (saver_) {
    return reported(saver_->offer(cp));
  }
  return reported(keep(cp, [&] { return home_->commitPage(cp, harvest); }));
}

Error CheckpointKeeper::keep(const Checkpoint& cp,
                             const std::function<Error()>& commit) {
  // The records first, then the checkpoint that counts them: those written
  // before it was handed over are synced by this.
  Error err = writer_.sync();
  if (err.ok()) {
    err = commit();
  }
  if (err.ok() && writer_.keepsCheckpoint()) {
    setInterruptNotice(interruptText(console_, writer_, cp.nextPage));
  }
  return err;
}

Error CheckpointKeeper::keepNewest(const Checkpoint& cp) {
  // A signal ending the run waits until the checkpoint and the notice that
  // names it agree; once one came, nothing changes.
  NoticeChange change;
  if (!change.began()) {
    return Error();
  }
  return keep(cp, [&] { return home_->commitPage(cp, kNoHarvest); });
}

bool CheckpointKeeper::stopSaving(PeriodicSave::Newest newest) {
  if (!saver_) {
    return true;
  }
  Error err = saver_->stop(newest);
  saver_.reset();
  return reported(err);
}

bool CheckpointKeeper::reported(const Error& err) {
  if (!err.ok()) {
    outputFailed(err);
    return false;
  }
  return true;
}

void CheckpointKeeper::outputFailed(const Error& err) {
  tally_.outputFailed(err);
  console_.failure(err.text());
}
