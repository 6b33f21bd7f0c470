#ifndef BOOKLIST_SRC_RUN_CHECKPOINT_KEEPER_H_
#define BOOKLIST_SRC_RUN_CHECKPOINT_KEEPER_H_

// Keeps the checkpoint of a run that writes to a regular file: after a
// complete listing page, its records on disk first, then the checkpoint
// that counts them; removed when the run has nothing left to continue.
// The file's checkpoint is kept at most once a second, on a thread of its
// own: the pages done within a second share one sync of the records and
// one of the checkpoint, and the harvest waits for neither. A kill or a
// power loss leaves a checkpoint that names only records on disk, at most
// about a second of pages behind, and the interrupt's notice names it.
// With a store, each page's books and records go into it with the
// checkpoint, in one transaction, at once; the file stays as the run
// began.
// The checkpoint counts the run's tally (run_tally.h) added to that of the
// parts before a --continue, as does the summary at its end.
//
//   CheckpointKeeper keeper(writer, tally, console, start.cp,
//                           std::move(start.home), books);
//   crawl(..., [&](const PageHarvest& page, int64_t n, PageFault fault) {
//     return keeper.pageDone(page, n, fault);
//   }, ...);
//   keeper.runEnded();   // or runStopped(), siteFailing()

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "harvest/crawl.h"
#include "output/record_writer.h"
#include "run/checkpoint.h"
#include "run/checkpoint_home.h"
#include "run/page_ranges.h"
#include "run/periodic_save.h"
#include "run/run_console.h"
#include "run/run_tally.h"
#include "run/store_books.h"

class CheckpointKeeper {
 public:
  // Keeps the run that started from `cp` in `home`, counting this part of
  // it with `tally`; `console` words what fails. With a store, `books`
  // counts the books new to it (null without). All but `home` must
  // outlive the keeper.
  CheckpointKeeper(RecordWriter& writer, RunTally& tally, RunConsole& console,
                   const Checkpoint& cp, std::unique_ptr<CheckpointHome> home,
                   const StoreBooks* books);

  // Listing page `harvest.page` is complete, with `count` the run's book
  // number and `fault` what failed on it; false when the checkpoint could
  // not be kept (the console said why).
  bool pageDone(const PageHarvest& harvest, int64_t count, PageFault fault);

  // The crawl gave up after the last pages failed, one after the other:
  // they are tried again by --continue, so the checkpoint goes back to the
  // run as it stood before the first of them.
  void siteFailing();

  // The run has nothing left to continue: the records are synced, and the
  // checkpoint goes.
  void runEnded();

  // The run stops short of its end, to be continued: the checkpoint of
  // the last page done is kept now.
  void runStopped();

  bool keepsStore() const { return home_->inStore(); }

  // The run so far, with this part's tally added to that of the parts
  // before it.
  Checkpoint wholeRun() const;
  // The listing pages the whole run has done, the largest page included.
  int64_t pagesDone() const;

 private:
  bool save(const Checkpoint& cp, const PageHarvest& harvest);
  // Syncs the records, then keeps `cp` with `commit`, the interrupt's
  // notice following it.
  Error keep(const Checkpoint& cp, const std::function<Error()>& commit);
  // Keeps `cp`, the newest of the file's, on the saver's thread.
  Error keepNewest(const Checkpoint& cp);
  // Ends the saver's thread, the newest checkpoint kept or dropped; false,
  // said, when a save failed.
  bool stopSaving(PeriodicSave::Newest newest);
  // False, said, for a failure.
  bool reported(const Error& err);
  void outputFailed(const Error& err);

  RecordWriter& writer_;
  RunTally& tally_;
  RunConsole& console_;
  const Checkpoint before_;
  int64_t nextPage_;
  int64_t nextNumber_;
  bool lastPageDone_ = false;  // the page INT64_MAX, which has no next
  PageRanges failedPages_;
  std::unique_ptr<CheckpointHome> home_;
  const StoreBooks* books_;
  Checkpoint lastDone_;     // the run after the last page done
  Checkpoint streakStart_;  // the run before the failed streak, if one
  bool inStreak_ = false;   // the last page done failed
  // The file's checkpoint, kept on a thread of its own; null with a store,
  // an output that keeps none, or no thread to be had. Last: its thread
  // uses what is above.
  std::unique_ptr<PeriodicSave> saver_;
};

#endif  // BOOKLIST_SRC_RUN_CHECKPOINT_KEEPER_H_
