/*
 * Tests how a checkpoint survives its trip through a file, which leftovers of a killed save are
 * cleared, how a loaded checkpoint is checked against the run that wants it, and the page ranges
 * it holds. The file tests share a fixture and work on real files in its temporary directory, so
 * they can look at what lies on disk as well as at what the calls return. Parsing and fitting are
 * tested apart: loadCheckpoint() refuses text that makes no checkpoint, while checkpointMisfit()
 * judges one built in memory and needs no file. The refusals, leftovers and misfits are tables,
 * and each failure message carries its row's text or name.
 */
#include "run/checkpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <vector>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The order of the members matters: dir_ and path_ are initialised from tmp_, so tmp_ must be
// declared before them. Each test gets a fixture object of its own, and so starts without a
// checkpoint.
class CheckpointTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
  const std::string path_ = checkpointPath(tmp_.file("out.txt"));
};

// Saves twice to the same path and loads once, so what comes back must be the second checkpoint
// whole, with nothing of the first left in it.
TEST_F(CheckpointTest, SavedCheckpointReadsBackAndReplacesTheOldOne) {
  EXPECT_EQ(path_, (dir_ / "out.txt.checkpoint").string());
  // Numbers and lists differ from field to field, so that two fields swapped in writing or reading
  // show up as a wrong value.
  Checkpoint a = {.siteRoot = "https://books.example",
                  .format = RecordFormat::kJsonLines,
                  .first = 3,
                  .last = 200,
                  .nextPage = 151,
                  .nextNumber = 3141,
                  .outputLength = 123456,
                  .failures = 2,
                  .failedPages = PageRanges({{17, 17}, {40, 41}}),
                  .records = 3402,
                  .books = 2990,
                  .newBooks = 77,
                  .elapsedMs = 912000,
                  .failedBooks = {"4127"},
                  .skippedBooks = {"4128", "4129"},
                  .failureStatus = 6,
                  .inStore = true,
                  .update = true};
  ASSERT_TRUE(saveCheckpoint(path_, a).ok());
  Checkpoint b = a;
  // A run without a last page must read back as having none: the 200 saved before must not show
  // through.
  b.last.reset();
  b.nextPage = 152;
  ASSERT_TRUE(saveCheckpoint(path_, b).ok());
  LoadedCheckpoint got = loadCheckpoint(path_);
  ASSERT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.cp.siteRoot, b.siteRoot);
  EXPECT_EQ(got.cp.format, RecordFormat::kJsonLines);
  EXPECT_EQ(got.cp.first, 3);
  EXPECT_FALSE(got.cp.last.has_value());
  EXPECT_EQ(got.cp.nextPage, 152);
  EXPECT_EQ(got.cp.nextNumber, 3141);
  EXPECT_EQ(got.cp.outputLength, 123456);
  EXPECT_EQ(got.cp.failures, 2);
  // The two ranges {17, 17} and {40, 41} come back as they were: a range of one page is worded as
  // a single number, a longer one with both ends.
  EXPECT_EQ(got.cp.failedPages.text(), "17, 40 to 41");
  EXPECT_EQ(got.cp.records, 3402);
  EXPECT_EQ(got.cp.books, 2990);
  EXPECT_EQ(got.cp.newBooks, 77);
  EXPECT_EQ(got.cp.elapsedMs, 912000);
  EXPECT_TRUE(got.cp.inStore);
  EXPECT_TRUE(got.cp.update);
  EXPECT_EQ(got.cp.failedBooks, std::vector<std::string>{"4127"});
  EXPECT_EQ(got.cp.skippedBooks, (std::vector<std::string>{"4128", "4129"}));
  EXPECT_EQ(got.cp.failureStatus, 6);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
  // Once removed, the checkpoint loads as end of file, which is how a missing one is told from a
  // bad one. Removing it again succeeds, so a caller need not know whether it is there.
  ASSERT_TRUE(removeCheckpoint(path_).ok());
  EXPECT_TRUE(loadCheckpoint(path_).err.isEof());
  EXPECT_TRUE(removeCheckpoint(path_).ok());
}

// Text that is no complete checkpoint, or has a value of the wrong kind, must fail to load and be
// marked foreign. The empty file belongs here too: unlike a missing file, it is not merely the
// absence of a checkpoint.
TEST_F(CheckpointTest, AnythingElseIsRefused) {
  for (const char* text : {
           "",
           "{",
           "[]",
           R"({"site":"s","format":"text","first":1,"last":null})",
           R"({"site":"s","format":"xml","first":1,"last":null,"next_page":1,)"
           R"("next_number":1,"output_length":0,"failures":0})",
           R"({"site":"s","format":"text","first":1,"last":"9","next_page":1,)"
           R"("next_number":1,"output_length":0,"failures":0})",
           // Past INT64_MAX: it would wrap to a negative number.
           R"({"site":"s","format":"text","first":1,"last":null,"next_page":1,)"
           R"("next_number":9223372036854775808,"output_length":0,)"
           R"("failures":0})",
           R"({"site":"s","format":"text","first":1,"last":null,"next_page":1,)"
           R"("next_number":1,"output_length":0,"failures":0,)"
           R"("failed_pages":[[1]]})",
           R"({"site":"s","format":"text","first":1,"last":null,"next_page":1,)"
           R"("next_number":1,"output_length":0,"failures":0,"in_store":1})",
           R"({"site":"s","format":"text","first":1,"last":null,"next_page":1,)"
           R"("next_number":1,"output_length":0,"failures":0,"update":"yes"})",
           R"({"site":"s","format":"text","first":1,"last":null,"next_page":1,)"
           R"("next_number":1,"output_length":0,"failures":1,)"
           R"("failure_status":"8"})",
       }) {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before it is loaded. Opening it also empties the file of the row before.
    std::ofstream(path_) << text;
    LoadedCheckpoint got = loadCheckpoint(path_);
    EXPECT_TRUE(got.err.failed()) << text;
    EXPECT_TRUE(got.foreign) << text;
  }
}

// Former bug: the temporary file had a fixed name and was opened without
// O_EXCL, so a link planted there made the run overwrite the link's target,
// and a FIFO there blocked the run for good.
TEST_F(CheckpointTest, PlantedTemporariesAreNeitherFollowedNorWaitedFor) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "precious";
  fs::create_symlink(target, path_ + ".new");
  // Opening a FIFO for writing waits until it has a reader, and this one has none: a save that
  // opened it would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((path_ + ".fifo01").c_str(), 0600), 0);
  Checkpoint cp;
  cp.siteRoot = "https://books.example";
  cp.first = 1;
  cp.last = 5;
  cp.nextPage = 2;
  ASSERT_TRUE(saveCheckpoint(path_, cp).ok());
  EXPECT_EQ(loadCheckpoint(path_).cp.nextPage, 2);
  std::ifstream in(target);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "precious");

  // The link itself must outlast the save as well, neither replaced nor removed.
  EXPECT_TRUE(fs::is_symlink(path_ + ".new"));
}

// Former bug: any "<checkpoint>.XXXXXX" of six letters or digits, and
// "<checkpoint>.new", were taken for a killed run's temporaries, and the
// user's "out.txt.checkpoint.backup" or ".orig01" deleted at the start.
TEST_F(CheckpointTest, OnlyOurOwnTemporariesAreRemoved) {
  const std::string ours = path_ + ".booklist-temporary-";
  // A row is removed when its name is the checkpoint's path, the marker and exactly six letters or
  // digits, and it is a regular file. The rows that stay break one of these: "Ab3xY" has five
  // characters, "Ab3xY90" seven, "Ab3-Y9" a hyphen, and the last row lacks ".checkpoint" before
  // the marker.
  struct Planted {
    std::string name;
    enum { kFile, kLink, kFolder } kind;
    bool removed;
  } planted[] = {
      {ours + "Ab3xY9", Planted::kFile, true},
      {ours + "000000", Planted::kFile, true},
      {path_ + ".Ab3xY9", Planted::kFile, false},
      {path_ + ".orig01", Planted::kFile, false},
      {path_ + ".backup", Planted::kFile, false},
      {path_ + ".new", Planted::kFile, false},
      {ours + "Ab3xY", Planted::kFile, false},
      {ours + "Ab3xY90", Planted::kFile, false},
      {ours + "Ab3-Y9", Planted::kFile, false},
      {ours + "LinkY9", Planted::kLink, false},
      {ours + "DirxY9", Planted::kFolder, false},
      {tmp_.file("out.txt.booklist-temporary-Ab3xY9"), Planted::kFile, false},
  };
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "precious";
  for (const Planted& p : planted) {
    if (p.kind == Planted::kFile) {
      std::ofstream(p.name) << "half";
    } else if (p.kind == Planted::kLink) {
      fs::create_symlink(target, p.name);
    } else {
      fs::create_directory(p.name);
    }
  }
  ASSERT_TRUE(removeStaleTemporaries(path_).ok());
  for (const Planted& p : planted) {
    // symlink_status() looks at the link itself; plain exists() would follow it and report on its
    // target instead.
    EXPECT_EQ(fs::exists(fs::symlink_status(p.name)), !p.removed) << p.name;
  }
  std::ifstream in(target);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "precious");
}

// Starts from a checkpoint that fits a run of pages 3 to 10, makes one row's change to a copy, and
// looks for the row's words in the error. A new row should leave the rest fitting, or another
// check may answer first.
TEST(CheckpointMisfitTest, EachValueIsCheckedAgainstTheRun) {
  Checkpoint fits;
  fits.siteRoot = "https://books.example";
  fits.first = 3;
  fits.last = 10;
  fits.nextPage = 5;
  fits.nextNumber = 9;
  fits.outputLength = 100;
  fits.failures = 1;
  fits.failedPages = PageRanges({{4, 4}});
  struct Case {
    const char* name;
    void (*change)(Checkpoint&);
    const char* want;  // "" when it still fits
  } cases[] = {
      {"unchanged", [](Checkpoint&) {}, ""},
      {"first page",
       [](Checkpoint& c) {
         // Back at page 3 no page is done yet, so the failed page 4 has to go too, or it would be
         // a failed page the run never reached.
         c.nextPage = 3;
         c.failedPages = {};
       },
       ""},
      {"page after the last", [](Checkpoint& c) { c.nextPage = 11; }, ""},
      {"site", [](Checkpoint& c) { c.siteRoot = "https://other.example"; },
       "is for the site https://other.example"},
      {"format", [](Checkpoint& c) { c.format = RecordFormat::kJsonLines; },
       "is for --format jsonl"},
      {"range", [](Checkpoint& c) { c.last.reset(); },
       "is for pages 3 to the end"},
      {"below first", [](Checkpoint& c) { c.nextPage = 2; },
       "has next_page 2, outside pages 3 to 10 and the page after"},
      {"past last", [](Checkpoint& c) { c.nextPage = 12; }, "has next_page 12"},
      {"lowest page", [](Checkpoint& c) { c.nextPage = INT64_MIN; },
       "has next_page -9223372036854775808"},
      {"number 0", [](Checkpoint& c) { c.nextNumber = 0; },
       "has next_number 0, below 1"},
      {"negative number", [](Checkpoint& c) { c.nextNumber = -7; },
       "has next_number -7"},
      {"negative length", [](Checkpoint& c) { c.outputLength = -1; },
       "has output_length -1"},
      {"negative failures", [](Checkpoint& c) { c.failures = -1; },
       "has failures -1"},
      {"negative records", [](Checkpoint& c) { c.records = -1; },
       "has records -1"},
      {"largest count", [](Checkpoint& c) { c.records = int64_t{1} << 53; },
       ""},
      // Former bug: counts were added to the run's own and wrapped.
      {"records past the bound", [](Checkpoint& c) { c.records = INT64_MAX; },
       "has records 9223372036854775807, above 9007199254740992"},
      {"elapsed past the bound",
       [](Checkpoint& c) { c.elapsedMs = (int64_t{1} << 53) + 1; },
       "has elapsed_ms 9007199254740993, above 9007199254740992"},
      {"failures past the bound", [](Checkpoint& c) { c.failures = INT64_MAX; },
       "has failures 9223372036854775807, above"},
      {"fewer failures than failed pages",
       [](Checkpoint& c) { c.failures = 0; },
       "has failures 0, fewer than its failed_pages (1)"},
      {"books past the most",
       [](Checkpoint& c) { c.books = kMaxCheckpointCount + 1; },
       "has books 9007199254740993, above 9007199254740992"},
      {"the largest number", [](Checkpoint& c) { c.nextNumber = INT64_MAX; },
       ""},
      {"failure status no failure gives",
       [](Checkpoint& c) {
         // A failure is counted here, so the status is refused for its own value and not for
         // standing without a failure.
         c.failures = 1;
         c.failureStatus = 3;
       },
       "has failure_status 3, which no failure gives"},
      {"book ID not digits",
       [](Checkpoint& c) { c.skippedBooks = {"12\x1b[2J"}; },
       "has a book ID that is not digits"},
      {"failed page not done",
       [](Checkpoint& c) {
         // With next_page 5 the pages done are 3 and 4, so page 5 cannot have failed yet, though
         // it lies within the run's range.
         c.failedPages = PageRanges({{5, 5}});
       },
       "has failed_pages"},
      {"failed page below first",
       [](Checkpoint& c) {
         c.failedPages = PageRanges({{2, 2}});
       },
       "has failed_pages"},
      {"failed pages out of order",
       [](Checkpoint& c) {
         // Both pages are done, so their order is what is wrong. They also number two against one
         // failure, yet the error expected is the one about failed_pages itself: the ranges must
         // be checked before they are counted.
         c.failedPages = PageRanges({{4, 4}, {3, 3}});
       },
       "has failed_pages"},
      {"failed pages reversed",
       [](Checkpoint& c) {
         // Both ends are pages already done; the range is refused because it ends before it
         // starts.
         c.failedPages = PageRanges({{4, 3}});
       },
       "has failed_pages"},
  };
  for (const Case& c : cases) {
    Checkpoint cp = fits;
    c.change(cp);
    Error err = checkpointMisfit(cp, "https://books.example",
                                 RecordFormat::kText, 3, 10);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.text();
    } else {
      EXPECT_NE(err.text().find(c.want), std::string::npos)
          << c.name << ": " << err.text();
    }
  }
  // Open-ended: any page from FIRST on, the largest included.
  Checkpoint open = fits;
  open.last.reset();
  // Without a last page there is no upper bound to go past, and the check must not compute a page
  // after this one, which would overflow.
  open.nextPage = INT64_MAX;
  EXPECT_TRUE(checkpointMisfit(open, "https://books.example",
                               RecordFormat::kText, 3, std::nullopt)
                  .ok());
}

TEST(PageRangesTest, AddsInRunsAndDropsFromAPage) {
  PageRanges r;
  // Page 8 extends the range begun by 7, and 9 extends it again, while 3 and 12 stand alone: five
  // pages in three ranges.
  for (int64_t p : {3, 7, 8, 9, 12}) {
    r.add(p);
  }
  EXPECT_EQ(r.text(), "3, 7 to 9, 12");
  EXPECT_EQ(r.count(), 5);
  // Both bounds are inclusive: pages 3 and 12 fit within 3 to 12, and moving either bound in by
  // one shuts a page out.
  EXPECT_TRUE(r.wellFormedWithin(3, 12));
  EXPECT_FALSE(r.wellFormedWithin(4, 12));
  EXPECT_FALSE(r.wellFormedWithin(3, 11));
  // Dropping from 8 cuts through the middle of 7 to 9, leaving 7, and takes 12 away whole.
  r.dropFrom(8);
  EXPECT_EQ(r.text(), "3, 7");
  r.dropFrom(3);
  EXPECT_TRUE(r.empty());
  // Runs that touch are one run written twice.
  EXPECT_FALSE(PageRanges({{1, 2}, {3, 4}}).wellFormedWithin(1, 9));
  // The widest range starting at page 1 has a count that just fits in int64_t; adding one to its
  // last page before subtracting the first would overflow.
  EXPECT_EQ(PageRanges({{1, INT64_MAX}}).count(), INT64_MAX);
}

}  // namespace
