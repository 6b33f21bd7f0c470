#ifndef BOOKLIST_SRC_RUN_RUN_SUMMARY_H_
#define BOOKLIST_SRC_RUN_RUN_SUMMARY_H_

// The line that ends a command-line run, counted over the whole run, the
// parts before each --continue included:
//
//   42 records from 20 pages in 1m05s, no failures
//   7 records from 2 pages in 3s, 5 new books, no failures        (--db)
//   1 record from 3 pages in 2s, 3 failures; listing pages that failed: 2;
//   download pages that failed: 4127; books skipped after them: 4128, 4129

#include <string>

#include "run/checkpoint.h"

// The summary of the run that `whole` counts, after `pages` listing pages;
// `withStore`: the run kept a store, and the books new to it are counted.
std::string summaryLine(const Checkpoint& whole, int64_t pages,
                        bool withStore = false);

// "42s", "3m05s", "2h07m".
std::string shortDuration(int64_t seconds);

#endif  // BOOKLIST_SRC_RUN_RUN_SUMMARY_H_
