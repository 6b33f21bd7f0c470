#include "run/checkpoint_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/store_fixture.h"

namespace {

Checkpoint at(int64_t nextPage) {
  Checkpoint cp;
  cp.siteRoot = kSite;
  cp.first = 1;
  cp.nextPage = nextPage;
  return cp;
}

PageHarvest pageOfOneBook(int64_t page) {
  PageHarvest harvest;
  harvest.page = page;
  HarvestedBook& book = harvest.books.emplace_back();
  book.bookID = "7";
  book.fate = BookFate::kRead;
  book.titles = {"甲》"};
  book.records = {{0, "https://ct/a", std::nullopt}};
  return harvest;
}

class CheckpointHomeTest : public StoreTest {
 protected:
  std::string file() const { return (dir_ / "out.txt.checkpoint").string(); }
  int64_t fileNextPage() const {
    LoadedCheckpoint got = loadCheckpoint(file());
    return got.err.ok() ? got.cp.nextPage : -1;
  }
};

// The file keeps each page's checkpoint, goes back on a rewind and goes
// at the end; an output that keeps no checkpoint gets no file.
TEST_F(CheckpointHomeTest, FileKeepsEachPageAndGoesAtTheEnd) {
  auto home = fileHome(file(), true);
  EXPECT_FALSE(home->inStore());
  ASSERT_TRUE(home->commitPage(at(2), pageOfOneBook(1)).ok());
  ASSERT_TRUE(home->commitPage(at(3), pageOfOneBook(2)).ok());
  EXPECT_EQ(fileNextPage(), 3);
  ASSERT_TRUE(home->rewind(at(2)).ok());
  EXPECT_EQ(fileNextPage(), 2);
  EXPECT_TRUE(home->finish().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));

  auto none = fileHome(file(), false);
  ASSERT_TRUE(none->commitPage(at(2), pageOfOneBook(1)).ok());
  ASSERT_TRUE(none->rewind(at(2)).ok());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// The store commits the page with its checkpoint and leaves the file as
// the run began; at the end both go.
TEST_F(CheckpointHomeTest, StoreKeepsThePageWithItsCheckpointAndLeavesTheFile) {
  auto store = open();
  ASSERT_TRUE(
      store->startRun("run", RunKind::kHarvest, checkpointText(at(1))).ok());
  ASSERT_TRUE(saveCheckpoint(file(), at(1)).ok());
  auto home = storeHome(file(), *store, "run", kSite);
  EXPECT_TRUE(home->inStore());
  auto storedNextPage = [&] {
    ResumeState kept = store->resume("run");
    EXPECT_TRUE(kept.err.ok()) << kept.err.text();
    return kept.state ? checkpointFromText(*kept.state, "store").cp.nextPage
                      : -1;
  };

  ASSERT_TRUE(home->commitPage(at(2), pageOfOneBook(1)).ok());
  EXPECT_EQ(storedNextPage(), 2);
  EXPECT_EQ(fileNextPage(), 1);
  KnownBooks known = store->knownBooks(kSite);
  EXPECT_EQ(known.ids, std::unordered_set<std::string>{"7"});
  ASSERT_TRUE(home->rewind(at(1)).ok());
  EXPECT_EQ(storedNextPage(), 1);

  EXPECT_TRUE(home->finish().empty());
  EXPECT_EQ(storedNextPage(), -1);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
