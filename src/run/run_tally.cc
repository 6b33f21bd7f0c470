/*
 * Folds each harvested listing page into running totals; counts and ID lists only grow, while the
 * refused streak can fall back to zero, so pages have to be fed in the order of the run.
 */
#include "run/run_tally.h"

#include <algorithm>

#include "harvest/crawl.h"
#include "run/exit_status.h"

RunTally::RunTally() : start_(std::chrono::steady_clock::now()) {}

void RunTally::pageHarvested(const PageHarvest& harvest) {
  books_ += static_cast<int64_t>(harvest.books.size());
  failures_ += static_cast<int>(harvest.failures.size());
  for (const PageFailure& failure : harvest.failures) {
    if (failure.kind == PageFailure::kDownload) {
      failedBooks_.push_back(failure.bookID);
    }
    failureStatus_ =
        worseFailure(failureStatus_, exitStatusOf(failure.failureKind));
  }
  // all_of is true for an empty list, so a page without failures is ruled out first.
  const bool refused =
      !harvest.failures.empty() &&
      std::all_of(harvest.failures.begin(), harvest.failures.end(),
                  [](const PageFailure& failure) {
                    return failure.failureKind == FailureKind::kRefused;
                  });
  if (pageFault(harvest.outcome) == PageFault::kNone) {
    refusedInARow_ = 0;
  } else {
    refusedInARow_ = refused ? refusedInARow_ + 1 : 0;
  }
  for (std::string& bookID : booksOfFate(harvest, BookFate::kSkipped)) {
    skippedBooks_.push_back(std::move(bookID));
  }
}

std::chrono::milliseconds RunTally::elapsed() const {
  // A steady clock keeps the figure right when the wall clock is set.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
}
