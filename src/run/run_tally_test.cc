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

// The exit status follows the kinds of the failures; a streak of failed
// pages is "refused" only while each of its pages failed of 401 or 403, and
// a page that did not fail ends it.
TEST(RunTallyTest, KeepsTheKindsOfFailuresAndTheRefusedStreak) {
  auto page = [](PageOutcome outcome, std::vector<FailureKind> kinds) {
    PageHarvest p;
    p.outcome = outcome;
    for (FailureKind kind : kinds) {
      p.failures.push_back({PageFailure::kListing, "", "u", Error("e"), kind});
    }
    return p;
  };
  const PageOutcome failed = PageOutcome::kListingFailed;
  struct Step {
    PageHarvest page;
    int status;
    int64_t refusedInARow;
  } steps[] = {
      {page(PageOutcome::kHarvested, {}), 0, 0},
      {page(failed, {FailureKind::kRefused}), 6, 1},
      {page(PageOutcome::kDownloadsFailed, {FailureKind::kRefused}), 6, 2},
      // A failure of another kind on the page: not only refused.
      {page(PageOutcome::kDownloadsFailed,
            {FailureKind::kRefused, FailureKind::kErrorStatus}),
       6, 0},
      {page(failed, {FailureKind::kRefused}), 6, 1},
      // A page with a record before its failed download page is no failed
      // page.
      {page(PageOutcome::kHarvested, {FailureKind::kRefused}), 6, 0},
      {page(failed, {FailureKind::kNetwork}), 4, 0},
      {page(failed, {FailureKind::kErrorStatus}), 4, 0},
  };
  RunTally tally;
  int n = 0;
  for (const Step& step : steps) {
    tally.pageHarvested(step.page);
    EXPECT_EQ(tally.failureStatus(), step.status) << "step " << n;
    EXPECT_EQ(tally.refusedInARow(), step.refusedInARow) << "step " << n;
    ++n;
  }
}

}  // namespace
