#include "run/run_summary.h"

#include <gtest/gtest.h>

TEST(RunSummaryTest, CountsAndNamesWhatFailed) {
  Checkpoint clean;
  clean.siteRoot = "https://books.example";
  clean.records = 42;
  clean.books = 40;
  clean.elapsedMs = 65400;
  EXPECT_EQ(summaryLine(clean, 20),
            "42 records from 20 pages in 1m05s, no failures");

  Checkpoint one = clean;
  one.records = 1;
  one.elapsedMs = 999;
  EXPECT_EQ(summaryLine(one, 1), "1 record from 1 page in 0s, no failures");

  Checkpoint failed = clean;
  failed.failures = 3;
  failed.failedPages = PageRanges({{2, 2}, {7, 9}});
  failed.failedBooks = {"4127"};
  failed.skippedBooks = {"4128", "4129"};
  EXPECT_EQ(summaryLine(failed, 20),
            "42 records from 20 pages in 1m05s, 3 failures; listing pages "
            "that failed: 2, 7 to 9; download pages that failed: 4127; books "
            "skipped after them: 4128, 4129");

  Checkpoint none = clean;
  none.records = 0;
  none.books = 0;
  none.elapsedMs = 7200000;
  EXPECT_EQ(summaryLine(none, 3),
            "0 records from 3 pages in 2h00m, no failures; no listing page "
            "named a book of https://books.example");

  Checkpoint stored = clean;
  stored.newBooks = 1;
  EXPECT_EQ(summaryLine(stored, 20, true),
            "42 records from 20 pages in 1m05s, 1 new book, no failures");

  Checkpoint many = clean;
  many.failures = 1;
  for (int i = 0; i < 25; ++i) {
    many.skippedBooks.push_back(std::to_string(100 + i));
  }
  EXPECT_NE(summaryLine(many, 2).find("119 and 5 more"), std::string::npos);
}
