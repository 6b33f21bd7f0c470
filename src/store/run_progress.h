#ifndef BOOKLIST_SRC_STORE_RUN_PROGRESS_H_
#define BOOKLIST_SRC_STORE_RUN_PROGRESS_H_

// How far a run has come, in its row of the runs table: its resume state
// (the checkpoint the command line keeps), and the last book of its last
// listing page, after which the books of a page of new books go.
//
//   StoreError err = saveRun(db, "/out/BookList.txt", siteId, "4080",
//                            false, checkpoint, db.now());
//   ResumeState state = readResume(db, "/out/BookList.txt");

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_db.h"
#include "store/store_values.h"

// Keeps `resumeState` for the run `runKey`, saved at `stamp`. With `site`,
// also where its last page ended (`afterBook`); with `newRun` forgets that
// (a new run's first page follows no page of an earlier one); with neither,
// keeps it.
StoreError saveRun(StoreDb& db, std::string_view runKey,
                   std::optional<int64_t> site,
                   std::optional<std::string_view> afterBook, bool newRun,
                   std::string_view resumeState, const std::string& stamp);

// The run's resume state; none when the store has no row of it, with the
// keys of the runs it has rows of.
ResumeState readResume(StoreDb& db, std::string_view runKey);

// Removes the run's row, if any.
StoreError forgetRun(StoreDb& db, std::string_view runKey);

#endif  // BOOKLIST_SRC_STORE_RUN_PROGRESS_H_
