// The dump and the counts, tried through CatalogueStore.

#include "store/catalogue_reads.h"

#include <gtest/gtest.h>

#include "testing/store_fixture.h"

namespace {

TEST_F(StoreTest, AHarvestDumpsAsItWasWritten) {
  Site site{books(1, 15)};
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(putPages(*store, site, 1, site.pages()), 15);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
  StoreCounts n = store->counts(kSite);
  ASSERT_TRUE(n.err.ok()) << n.err.text();
  EXPECT_EQ(n.books, 15);
  EXPECT_EQ(n.harvestedBooks, 15);
  EXPECT_EQ(n.records, static_cast<int64_t>(harvestOf(site).size()));
  // Another site's catalogue is its own.
  EXPECT_TRUE(store
                  ->dump("https://other.example",
                         [](const DumpedRecord&) {
                           ADD_FAILURE() << "a record of another site";
                           return true;
                         })
                  .ok());
  // Closed and opened again, it holds the same.
  store.reset();
  store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
}

}  // namespace
