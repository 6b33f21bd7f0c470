// A book's records seen again and replaced, tried through CatalogueStore,
// and the page's bytes kept as they were.

#include "store/book_records.h"

#include <gtest/gtest.h>

#include "testing/store_fixture.h"

namespace {

TEST_F(StoreTest, AHarvestAgainIsSeenAgainNeverStoredTwice) {
  Site before{books(1, 9)};
  auto store = open();
  ASSERT_TRUE(store);
  putPages(*store, before, 1, before.pages());

  // A day later: book 2's link changed, book 3's first title lost its
  // second way.
  now_ += 86400;
  Site after = before;
  after.books[1].download.records[0].link = "https://ct.example/f/moved";
  std::vector<StoredRecord>& three = after.books[2].download.records;
  three.erase(three.begin() + 1);
  EXPECT_EQ(putPages(*store, after, 1, after.pages()), 0);

  EXPECT_EQ(dumpOf(*store), harvestOf(after));
  EXPECT_EQ(rows(path_, "SELECT count(*), count(DISTINCT book_id) FROM books"),
            std::vector<std::string>{"9|9"});
  EXPECT_EQ(rows(path_, "SELECT count(*) FROM records"),
            std::vector<std::string>{std::to_string(harvestOf(after).size())});
  EXPECT_EQ(
      rows(path_,
           "SELECT book_id, first_seen, last_seen FROM books WHERE "
           "book_id IN ('1', '2') ORDER BY book_id"),
      (std::vector<std::string>{"1|2024-05-01 12:00:00|2024-05-02 12:00:00",
                                "2|2024-05-01 12:00:00|2024-05-02 12:00:00"}));
  // A record unchanged keeps its first sighting; a changed one is new; one
  // the page no longer has is gone.
  EXPECT_EQ(rows(path_,
                 "SELECT book_id, title_index, way, first_seen, last_seen FROM "
                 "records WHERE book_id IN ('1', '2', '3') ORDER BY book_id, "
                 "title_index, way"),
            (std::vector<std::string>{
                "1|0|0|2024-05-01 12:00:00|2024-05-02 12:00:00",
                "2|0|0|2024-05-02 12:00:00|2024-05-02 12:00:00",
                "3|0|0|2024-05-01 12:00:00|2024-05-02 12:00:00",
                "3|1|0|2024-05-01 12:00:00|2024-05-02 12:00:00",
                "3|1|1|2024-05-01 12:00:00|2024-05-02 12:00:00"}));
}

TEST_F(StoreTest, ThePagesBytesComeBackByteForByte) {
  using namespace std::string_literals;
  Book odd{"7", {}};
  // Bytes that are not UTF-8, a CR LF, a NUL, a title over two lines.
  odd.download.titles = {
      {"A\xff\xfe B\r\n第二行\0X》"s, "A\xEF\xBF\xBD\xEF\xBF\xBD B 第二行"},
      {"\xe4\xb8》"s, "\xEF\xBF\xBD"}};
  odd.download.records = {
      {0, "https://ct.example/f/\x80?a=1&amp;b=2"s, std::nullopt},
      {1, kSite + "/wp-content/plugins/ordown/download1.php?id=7",
       "ab\r\n\xff\0"s}};
  Site site{{odd, makeBook(8, 1, 1, false)}};
  auto store = open();
  ASSERT_TRUE(store);
  putPages(*store, site, 1, 1);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
  // As bytes in the database too, for the sqlite3 shell to read.
  EXPECT_EQ(rows(path_,
                 "SELECT hex(title_html), hex(code) FROM records WHERE "
                 "book_id = '7' ORDER BY title_index"),
            (std::vector<std::string>{"41FFFE20420D0AE7ACACE4BA8CE8A18C0058E3"
                                      "808B|",
                                      "E4B8E3808B|61620D0AFF00"}));
}

}  // namespace
