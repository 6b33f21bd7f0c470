#ifndef BOOKLIST_SRC_STORE_RUN_PROGRESS_H_
#define BOOKLIST_SRC_STORE_RUN_PROGRESS_H_

// A run's row in the runs table: when it began and ended, and while it can
// go on, how far it has come: its resume state (the checkpoint the command
// line keeps), and the last book of its last listing page, after which the
// books of a page of new books go. An output has at most one run that can
// go on, found by its key; the rows of runs that ended stay.
//
//   StoreError err = beginRun(db, "/out/BookList.txt", RunKind::kUpdate,
//                             checkpoint, db.now());
//   RunSaved saved = saveRun(db, "/out/BookList.txt", siteId, "4080",
//                            checkpoint, db.now());
//   ResumeState state = readResume(db, "/out/BookList.txt");

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_db.h"
#include "store/store_values.h"

// Begins a run of `runKey` at `stamp`, with `resumeState`: a run of that
// key that could still go on ends there, unfinished (a new run's first page
// follows no page of it). In one transaction.
StoreError beginRun(StoreDb& db, std::string_view runKey, RunKind kind,
                    std::string_view resumeState, const std::string& stamp);

struct RunSaved {
  int64_t runId = 0;  // the run's key in the runs table
  StoreError err;
};

// Keeps `resumeState` for the run of `runKey` that can go on, saved at
// `stamp`, which begins then when there is none. With `site`, also where
// its last page ended (`afterBook`); without, keeps that.
RunSaved saveRun(StoreDb& db, std::string_view runKey,
                 std::optional<int64_t> site,
                 std::optional<std::string_view> afterBook,
                 std::string_view resumeState, const std::string& stamp);

// The resume state of the run of `runKey` that can go on; none when there
// is no such run, with the keys of the runs that can.
ResumeState readResume(StoreDb& db, std::string_view runKey);

// The run of `runKey` has nothing left to continue: it finished at
// `stamp`, and its resume state goes. None is no failure.
StoreError finishRun(StoreDb& db, std::string_view runKey,
                     const std::string& stamp);

#endif  // BOOKLIST_SRC_STORE_RUN_PROGRESS_H_
