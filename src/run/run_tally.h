#ifndef BOOKLIST_SRC_RUN_RUN_TALLY_H_
#define BOOKLIST_SRC_RUN_RUN_TALLY_H_

// What this part of a command-line run has done so far: the records
// written, the failures and the exit status their kinds give, the books
// the listing pages named, those whose download page failed and those
// skipped after them, the time spent, and the output's failure that
// stopped it, if one did.
// Page harvests feed it; the checkpoint and the summary are counted from
// it (with the parts before a --continue), and the console only shows it.
//
//   RunTally tally;
//   ... tally.recordWritten() for each record the output took ...
//   tally.pageHarvested(harvest);
//   cp.failures += tally.failures();

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "harvest/page_harvest.h"

class RunTally {
 public:
  // The clock of the run's time starts here.
  RunTally();

  // A record was written to the output.
  void recordWritten() { ++records_; }
  // Listing page `harvest.page` was harvested, complete or not.
  void pageHarvested(const PageHarvest& harvest);
  // The output (the records, the checkpoint or the store) could not be
  // written: the run stops, and ends with ExitOutput.
  void outputFailed(const Error& err) { outputErr_ = err; }

  int64_t records() const { return records_; }
  int failures() const { return failures_; }
  // The exit status the failures give (exit_status.h): 0 without one.
  int failureStatus() const { return failureStatus_; }
  // The failed listing pages (crawl.h's PageFault) that end the run so
  // far, one after the other, that failed only because the site refused
  // them (401, 403).
  int64_t refusedInARow() const { return refusedInARow_; }
  // Books named on the listing pages so far, fetched or not.
  int64_t books() const { return books_; }
  // The books whose download page failed, and those left unfetched after
  // them, in the order of the run.
  const std::vector<std::string>& failedBooks() const { return failedBooks_; }
  const std::vector<std::string>& skippedBooks() const { return skippedBooks_; }
  // Time since the tally was made.
  std::chrono::milliseconds elapsed() const;
  // The write failure that stopped the run, if any.
  const Error& outputError() const { return outputErr_; }

 private:
  std::chrono::steady_clock::time_point start_;
  int64_t records_ = 0;
  int failures_ = 0;
  int failureStatus_ = 0;
  int64_t refusedInARow_ = 0;
  int64_t books_ = 0;
  std::vector<std::string> failedBooks_;
  std::vector<std::string> skippedBooks_;
  Error outputErr_;
};

#endif  // BOOKLIST_SRC_RUN_RUN_TALLY_H_
