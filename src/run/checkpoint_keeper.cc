#include "run/checkpoint_keeper.h"

#include <algorithm>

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
  // A failure is reported, and the run ends anyway.
  (void)kept(home_->rewind(cp), cp);
}

void CheckpointKeeper::runEnded() {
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
  // The records first, then the checkpoint that counts them.
  Error err = writer_.sync();
  if (err.ok()) {
    err = home_->commitPage(cp, harvest);
  }
  return kept(err, cp);
}

bool CheckpointKeeper::kept(const Error& err, const Checkpoint& cp) {
  if (!err.ok()) {
    outputFailed(err);
    return false;
  }
  if (writer_.keepsCheckpoint()) {
    setInterruptNotice(interruptText(console_, writer_, cp.nextPage));
  }
  return true;
}

void CheckpointKeeper::outputFailed(const Error& err) {
  tally_.outputFailed(err);
  console_.failure(err.text());
}
