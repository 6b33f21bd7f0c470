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

Checkpoint inStore(Checkpoint cp) {
  cp.inStore = true;
  return cp;
}

// The file keeps the first checkpoint and each page's, goes back on a
// rewind and goes at the end; a run that continues finds it, and starts
// without writing it again. An output that keeps no checkpoint gets no
// file.
TEST_F(CheckpointHomeTest, FileKeepsEachPageAndGoesAtTheEnd) {
  auto home = fileHome(file(), true);
  EXPECT_FALSE(home->inStore());
  ASSERT_TRUE(home->start(at(1)).ok());
  EXPECT_EQ(fileNextPage(), 1);
  ASSERT_TRUE(home->commitPage(at(2), pageOfOneBook(1)).ok());
  ASSERT_TRUE(home->commitPage(at(3), pageOfOneBook(2)).ok());
  EXPECT_EQ(fileNextPage(), 3);
  ASSERT_TRUE(home->rewind(at(2)).ok());
  EXPECT_EQ(fileNextPage(), 2);

  auto again = fileHome(file(), true);
  ContinuePoint from = again->load();
  ASSERT_TRUE(from.err.ok()) << from.err.text();
  EXPECT_EQ(from.cp.nextPage, 2);
  ASSERT_TRUE(again->start(at(7)).ok());
  EXPECT_EQ(fileNextPage(), 2);
  EXPECT_TRUE(again->finish().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(fileHome(file(), true)->load().err.isEof());

  auto none = fileHome(file(), false);
  ASSERT_TRUE(none->start(at(1)).ok());
  ASSERT_TRUE(none->commitPage(at(2), pageOfOneBook(1)).ok());
  ASSERT_TRUE(none->rewind(at(2)).ok());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// The store keeps the first checkpoint, then commits each page with its
// checkpoint and leaves the file as the run began; a continued run loads
// the store's, and at the end both go.
TEST_F(CheckpointHomeTest, StoreKeepsThePageWithItsCheckpointAndLeavesTheFile) {
  auto store = open();
  const StorePlace place{*store, "books.db", "out.txt",
                         "run",  kSite,      RunKind::kHarvest};
  auto home = storeHome(file(), true, place);
  EXPECT_TRUE(home->inStore());
  ASSERT_TRUE(home->start(inStore(at(1))).ok());
  auto storedNextPage = [&] {
    ResumeState kept = store->resume("run");
    EXPECT_TRUE(kept.err.ok()) << kept.err.text();
    return kept.state ? checkpointFromText(*kept.state, "store").cp.nextPage
                      : -1;
  };
  EXPECT_EQ(storedNextPage(), 1);
  EXPECT_EQ(fileNextPage(), 1);

  ASSERT_TRUE(home->commitPage(inStore(at(2)), pageOfOneBook(1)).ok());
  EXPECT_EQ(storedNextPage(), 2);
  EXPECT_EQ(fileNextPage(), 1);
  KnownBooks known = store->knownBooks(kSite);
  EXPECT_EQ(known.ids, std::unordered_set<std::string>{"7"});
  ASSERT_TRUE(home->rewind(inStore(at(3))).ok());
  EXPECT_EQ(storedNextPage(), 3);

  auto again = storeHome(file(), true, place);
  ContinuePoint from = again->load();
  ASSERT_TRUE(from.err.ok()) << from.err.text();
  EXPECT_EQ(from.cp.nextPage, 3);
  ASSERT_TRUE(again->start(from.cp).ok());
  EXPECT_EQ(fileNextPage(), 1);
  EXPECT_EQ(storedNextPage(), 3);

  EXPECT_TRUE(again->finish().empty());
  EXPECT_EQ(storedNextPage(), -1);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// A run that kept its checkpoint in the file goes on from it with a store,
// and keeps it there from then on; a file that says the store keeps it
// cannot be gone on from without one, nor with a store that has none.
TEST_F(CheckpointHomeTest, ContinuesBetweenTheHomes) {
  auto store = open();
  const StorePlace place{*store, "books.db", "out.txt",
                         "run",  kSite,      RunKind::kHarvest};
  ASSERT_TRUE(fileHome(file(), true)->start(at(4)).ok());
  auto home = storeHome(file(), true, place);
  ContinuePoint from = home->load();
  ASSERT_TRUE(from.err.ok()) << from.err.text();
  EXPECT_EQ(from.cp.nextPage, 4);
  ASSERT_TRUE(home->start(inStore(from.cp)).ok());
  EXPECT_TRUE(loadCheckpoint(file()).cp.inStore);
  ResumeState kept = store->resume("run");
  ASSERT_TRUE(kept.state.has_value());

  ContinuePoint none = fileHome(file(), true)->load();
  EXPECT_TRUE(none.misfit);
  EXPECT_EQ(none.err.text(),
            "--continue: " + file() +
                " says that its run keeps its checkpoint in a store: give the "
                "same --db as that run");

  ASSERT_TRUE(store->finishRun("run").ok());
  ContinuePoint gone = storeHome(file(), true, place)->load();
  EXPECT_TRUE(gone.misfit);
  EXPECT_EQ(gone.err.text(),
            "--continue: " + file() +
                " says that its run keeps its checkpoint in a store, and "
                "books.db holds none for out.txt: give the same --db as that "
                "run");
}

}  // namespace
