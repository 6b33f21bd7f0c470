/*
 * Pins the exact wording of the summary line and which output names are quoted. The summary cases
 * copy one clean checkpoint and change only the fields they are about. All but the last of them
 * compare the whole string, so a change of wording, order or punctuation in run_summary.cc shows
 * up here.
 */
#include "run/run_summary.h"

#include <gtest/gtest.h>

TEST(RunSummaryTest, CountsAndNamesWhatFailed) {
  Checkpoint clean;
  clean.siteRoot = "https://books.example";
  clean.records = 42;
  clean.books = 40;
  clean.elapsedMs = 65400;
  EXPECT_EQ(summaryLine(clean, 20, "BookList.txt"),
            "42 records to BookList.txt from 20 pages in 1m05s, no failures");

  Checkpoint one = clean;
  one.records = 1;
  // Whole seconds only: 999 ms is cut to 0s, not rounded up.
  one.elapsedMs = 999;
  EXPECT_EQ(summaryLine(one, 1, "-"),
            "1 record to standard output from 1 page in 0s, no failures");

  Checkpoint failed = clean;
  failed.failures = 3;
  // A range of one page prints as a single number, a longer one as "7 to 9".
  failed.failedPages = PageRanges({{2, 2}, {7, 9}});
  failed.failedBooks = {"4127"};
  failed.skippedBooks = {"4128", "4129"};
  EXPECT_EQ(
      summaryLine(failed, 20, "out"),
      "42 records to out from 20 pages in 1m05s, 3 failures; listing pages "
      "that failed: 2, 7 to 9; download pages that failed: 4127; books "
      "skipped after them: 4128, 4129");

  Checkpoint none = clean;
  none.records = 0;
  // The closing clause needs zero books as well as zero failures; zero records alone would not
  // bring it.
  none.books = 0;
  none.elapsedMs = 7200000;
  EXPECT_EQ(
      summaryLine(none, 3, "out"),
      "0 records to out from 3 pages in 2h00m, no failures; no listing page "
      "named a book of https://books.example");

  Checkpoint stored = clean;
  stored.newBooks = 1;
  EXPECT_EQ(
      summaryLine(stored, 20, "new.txt", true),
      "42 records to new.txt from 20 pages in 1m05s, 1 new book, no failures");

  Checkpoint many = clean;
  many.failures = 1;
  // IDs run from 100 to 124, so the twentieth and last shown is 119, and 5 are left over.
  for (int i = 0; i < 25; ++i) {
    many.skippedBooks.push_back(std::to_string(100 + i));
  }
  EXPECT_NE(summaryLine(many, 2, "out").find("119 and 5 more"),
            std::string::npos);
}

// The output is named as given, unless a blank, a separator of the summary
// or a byte that must not reach the terminal would blur where it ends.
TEST(RunSummaryTest, NamesTheOutputUnmistakably) {
  struct Case {
    const char* output;
    const char* named;
  } cases[] = {
      {"BookList.txt", "BookList.txt"},
      {"/srv/books/新书.txt", "/srv/books/新书.txt"},
      {"-", "standard output"},
      {"./-", "./-"},
      {"my books.txt", "\"my books.txt\""},
      {"a,b;c", "\"a,b;c\""},
      {"it's.txt", "\"it's.txt\""},
      {"say \"hi\".txt", "\"say \\\"hi\\\".txt\""},
      {"esc\x1b[2J.txt", "\"esc\\x1b[2J.txt\""},
      {"bad\xff.txt", "\"bad\\xff.txt\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outputName(c.output), c.named) << c.output;
  }
}
