#include "run/run_tally.h"

RunTally::RunTally() : start_(std::chrono::steady_clock::now()) {}

void RunTally::pageHarvested(const PageHarvest& harvest) {
  books_ += static_cast<int64_t>(harvest.books.size());
  failures_ += static_cast<int>(harvest.failures.size());
  for (const PageFailure& failure : harvest.failures) {
    if (failure.kind == PageFailure::kDownload) {
      failedBooks_.push_back(failure.bookID);
    }
  }
  for (std::string& bookID : booksOfFate(harvest, BookFate::kSkipped)) {
    skippedBooks_.push_back(std::move(bookID));
  }
}

std::chrono::milliseconds RunTally::elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
}
