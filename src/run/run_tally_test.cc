#include "run/run_tally.h"

#include <gtest/gtest.h>

namespace {

HarvestedBook book(std::string id, BookFate fate) {
  HarvestedBook b;
  b.bookID = std::move(id);
  b.fate = fate;
  return b;
}

// The tally counts what each page's value says: every book named, each
// failure, the failed books and those skipped after them (not the books
// the filter left out), across pages in the order of the run.
TEST(RunTallyTest, CountsBooksFailuresAndSkippedBooksAcrossPages) {
  RunTally tally;
  PageHarvest first;
  first.page = 1;
  first.books = {book("1", BookFate::kRead), book("2", BookFate::kFailed),
                 book("3", BookFate::kSkipped), book("4", BookFate::kLeftOut),
                 book("5", BookFate::kSkipped)};
  first.failures.push_back({PageFailure::kDownload, "2", "u", Error("e")});
  PageHarvest second;
  second.page = 2;
  second.failures.push_back({PageFailure::kListing, "", "u", Error("e")});
  PageHarvest third;
  third.page = 3;
  third.books = {book("6", BookFate::kRead)};
  third.failures.push_back({PageFailure::kNumbersRunOut, "6", "", Error()});

  for (const PageHarvest* page : {&first, &second, &third}) {
    tally.pageHarvested(*page);
  }
  tally.recordWritten();
  tally.recordWritten();

  EXPECT_EQ(tally.books(), 6);
  EXPECT_EQ(tally.failures(), 3);
  EXPECT_EQ(tally.records(), 2);
  EXPECT_EQ(tally.failedBooks(), std::vector<std::string>{"2"});
  EXPECT_EQ(tally.skippedBooks(), (std::vector<std::string>{"3", "5"}));
}

}  // namespace
