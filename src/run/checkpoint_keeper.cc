#include "run/checkpoint_keeper.h"

#include <algorithm>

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

CheckpointKeeper::CheckpointKeeper(const Options& o, RecordWriter& writer,
                                   RunTally& tally, CliReporter& reporter,
                                   const Checkpoint& cp)
    : writer_(writer),
      tally_(tally),
      reporter_(reporter),
      before_(cp),
      nextPage_(cp.nextPage),
      nextNumber_(cp.nextNumber),
      failedPages_(cp.failedPages),
      path_(checkpointPath(o.output)),
      site_(o.siteRoot),
      lastDone_(cp),
      streakStart_(cp) {}

void CheckpointKeeper::keepIn(CatalogueStore& store, std::string runKey,
                              const StoreBooks& books) {
  store_ = &store;
  runKey_ = std::move(runKey);
  books_ = &books;
  reporter_.setNewBooks(before_.newBooks);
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
  if (store_ != nullptr) {
    reporter_.setNewBooks(whole.newBooks);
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
  if (store_ != nullptr) {
    StoreError err = store_->saveResume(runKey_, checkpointText(cp));
    if (!err.ok()) {
      outputFailed(err.err);
      return;
    }
  }
  (void)saveFile(cp);  // a failure is reported, and the run ends anyway
}

void CheckpointKeeper::runEnded() {
  if (!writer_.keepsCheckpoint()) {
    return;
  }
  // From here on there is nothing to continue.
  setInterruptNotice(reporter_.drawsStatusLine()
                         ? "\r\033[Kbooklist: interrupted\n"
                         : "booklist: interrupted\n");
  Error err = removeCheckpoint(path_);
  if (!err.ok()) {
    reporter_.failure(err.text());
  }
  if (store_ != nullptr) {
    StoreError err2 = store_->finishRun(runKey_);
    if (!err2.ok()) {
      reporter_.failure(err2.text());
    }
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
  // The records first, then the checkpoint that counts them: the store's,
  // committed with the page, or else the file's.
  Error err = writer_.sync();
  if (err.ok() && store_ != nullptr) {
    err =
        store_->putPage(runKey_, storedPage(site_, harvest), checkpointText(cp))
            .err.err;
  }
  if (!err.ok()) {
    outputFailed(err);
    return false;
  }
  return saveFile(cp);
}

bool CheckpointKeeper::saveFile(const Checkpoint& cp) {
  if (!writer_.keepsCheckpoint()) {
    return true;
  }
  // With a store, the checkpoint was committed there with the page's
  // records, and the file, which says so, stays as the run began: a
  // second copy would cost a file a page for nothing.
  if (store_ == nullptr) {
    Error err = saveCheckpoint(path_, cp);
    if (!err.ok()) {
      outputFailed(err);
      return false;
    }
  }
  setInterruptNotice(interruptText(reporter_, writer_, cp.nextPage));
  return true;
}

void CheckpointKeeper::outputFailed(const Error& err) {
  tally_.outputFailed(err);
  reporter_.failure(err.text());
}
