// A run's resume state, tried through CatalogueStore.

#include "store/run_progress.h"

#include <gtest/gtest.h>

#include "testing/store_fixture.h"

namespace {

TEST_F(StoreTest, TheResumeStateTravelsWithItsRun) {
  const Site site{books(1, 12)};
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(
      store->startRun("a", RunKind::kHarvest, "{\"next_page\":1}").ok());
  EXPECT_EQ(store->resume("a").state, "{\"next_page\":1}");
  ASSERT_TRUE(store->putPage("a", listing(site, 1), "after 1").err.ok());
  // Listing page 2 failed: no book, only the state.
  ASSERT_TRUE(
      store->putPage("a", ListingPage{kSite, 2, {}}, "after 2").err.ok());
  EXPECT_EQ(store->resume("a").state, "after 2");
  // Another run's state is its own.
  ASSERT_TRUE(store->saveResume("b", "b's").ok());
  // Page 3's books follow those of the run's page before it.
  ASSERT_TRUE(store->putPage("a", listing(site, 3), "after 3").err.ok());
  Site seen = site;
  seen.books.erase(seen.books.begin() + 4, seen.books.begin() + 8);
  EXPECT_EQ(dumpOf(*store),
            onPage(harvestOf(seen), {"9", "10", "11", "12"}, 3));
  EXPECT_EQ(store->resume("a").state, "after 3");
  ASSERT_TRUE(store->finishRun("a").ok());
  EXPECT_FALSE(store->resume("a").state.has_value());
  EXPECT_EQ(store->resume("b").state, "b's");
  EXPECT_TRUE(store->finishRun("a").ok());
}

}  // namespace
