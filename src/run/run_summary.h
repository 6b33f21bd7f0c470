#ifndef BOOKLIST_SRC_RUN_RUN_SUMMARY_H_
#define BOOKLIST_SRC_RUN_RUN_SUMMARY_H_

// The line that ends a command-line run, counted over the whole run, the
// parts before each --continue included:
//
//   42 records to BookList.txt from 20 pages in 1m05s, no failures
//   7 records to new.txt from 2 pages in 3s, 5 new books, no failures (--db)
//   1 record to standard output from 3 pages in 2s, 3 failures; listing
//   pages that failed: 2; download pages that failed: 4127; books skipped
//   after them: 4128, 4129
//   0 records to "my books.txt" from 1 page in 0s, no failures; ...

#include <string>

#include "run/checkpoint.h"

// The summary of the run that `whole` counts, after `pages` listing pages,
// into `output` as the user named it ("-": standard output); `withStore`:
// the run kept a store, and the books new to it are counted.
std::string summaryLine(const Checkpoint& whole, int64_t pages,
                        const std::string& output, bool withStore = false);

// `output` as a message names it: as given, between double quotes with
// escapes when it has a blank, a quote, a control or a byte that is not
// UTF-8 (quote_text.h); "standard output" for "-".
std::string outputName(const std::string& output);

// "42s", "3m05s", "2h07m".
std::string shortDuration(int64_t seconds);

// How to log in to a site that refused the run (401, 403): "give one with
// -b FILE ...".
std::string loginAdvice();

#endif  // BOOKLIST_SRC_RUN_RUN_SUMMARY_H_
