// The room the schema takes for a record, measured through CatalogueStore.

#include "store/store_schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "testing/store_fixture.h"

namespace {

namespace fs = std::filesystem;

// Prints the size a record takes, in a catalogue of the size the
// benchmarks harvest: 200 pages of 21 books.
TEST_F(StoreTest, ARecordTakesAFewHundredBytesAtMost) {
  Site site{{}, 21};
  for (int id = 1; id <= 4200; ++id) {
    Book b{std::to_string(40000 + id), {}};
    std::string title = "中华经典名著全本全注全译丛书：第" + b.id + "册》";
    b.download.titles = {{title, title.substr(0, title.size() - 3)}};
    for (int w = 0; w < 1 + id % 2; ++w) {
      b.download.records.push_back(
          {0,
           "https://url48.ctfile.example/f/25959007-" + b.id + "-186019?p=4080",
           std::nullopt});
    }
    site.books.push_back(std::move(b));
  }
  int64_t records = 0;
  {
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, site, 1, site.pages());
    records = store->counts(kSite).records;
  }
  ASSERT_EQ(records, 6300);
  const double perRecord =
      static_cast<double>(fs::file_size(path_)) / static_cast<double>(records);
  std::cout << "store: " << fs::file_size(path_) << " bytes for " << records
            << " records, " << static_cast<int>(perRecord)
            << " bytes a record\n";
  RecordProperty("bytes_per_record", static_cast<int>(perRecord));
  // Each record holds its link twice, as on the page and as a browser
  // follows it: some 60 bytes more than the 390 of a record without.
  EXPECT_LT(perRecord, 480);
}

}  // namespace
