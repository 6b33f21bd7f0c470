#include "run/store_books.h"

#include <gtest/gtest.h>

namespace {

HarvestedBook readBook(std::string id, std::vector<std::string> titles,
                       std::vector<HarvestedRecord> records) {
  HarvestedBook book;
  book.bookID = std::move(id);
  book.fate = BookFate::kRead;
  book.titles = std::move(titles);
  book.records = std::move(records);
  return book;
}

// Each record keeps the title it was made of; a book not read has no
// download for the store, which then keeps what it had.
TEST(StoredPageTest, KeepsEveryBookAndEachRecordsTitle) {
  PageHarvest harvest;
  harvest.page = 4;
  harvest.books.push_back(readBook(
      "1", {"甲 &lt;I&gt;》", "乙》"},
      {{1, "https://ct/b", std::nullopt}, {1, "https://key/1", "ab12"}}));
  HarvestedBook failed;
  failed.bookID = "2";
  failed.fate = BookFate::kFailed;
  harvest.books.push_back(failed);

  ListingPage page = storedPage("https://books.example", harvest);

  EXPECT_EQ(page.site, "https://books.example");
  EXPECT_EQ(page.number, 4);
  ASSERT_EQ(page.books.size(), 2u);
  ASSERT_TRUE(page.books[0].download);
  const DownloadHarvest& download = *page.books[0].download;
  ASSERT_EQ(download.titles.size(), 2u);
  EXPECT_EQ(download.titles[0].html, "甲 &lt;I&gt;》");
  EXPECT_EQ(download.titles[0].readerText, "甲 <I>");
  ASSERT_EQ(download.records.size(), 2u);
  EXPECT_EQ(download.records[0].titleIndex, 1u);
  EXPECT_EQ(download.records[1].code, std::optional<std::string>("ab12"));
  EXPECT_EQ(page.books[1].bookID, "2");
  EXPECT_FALSE(page.books[1].download);
}

// A book is new once, the first time its download page gives titles; a
// known one is left out only when the run fetches only what is new.
TEST(StoreBooksTest, CountsEachNewBookOnceAndFiltersOnlyWithNew) {
  StoreBooks books({{"9"}, {}, {}}, true);
  EXPECT_FALSE(books.filter()("9"));
  EXPECT_TRUE(books.filter()("1"));
  books.bookRead(readBook("1", {}, {}));
  EXPECT_EQ(books.newBooks(), 0);
  EXPECT_TRUE(books.wanted("1"));
  books.bookRead(readBook("1", {"甲》"}, {}));
  books.bookRead(readBook("1", {"甲》"}, {}));
  books.bookRead(readBook("9", {"乙》"}, {}));
  EXPECT_EQ(books.newBooks(), 1);
  EXPECT_FALSE(books.wanted("1"));

  StoreBooks all({{"9"}, {}, {}}, false);
  EXPECT_FALSE(all.filter());
  EXPECT_TRUE(all.wanted("9"));
}

// A known book that no finished run wrote is fetched again by an update,
// once, and is not new.
TEST(StoreBooksTest, FetchesWhatNoFinishedRunWroteOnce) {
  StoreBooks books({{"8", "9"}, {"9"}, {}}, true);
  EXPECT_FALSE(books.wanted("8"));
  EXPECT_TRUE(books.wanted("9"));
  books.bookRead(readBook("9", {"乙》"}, {}));
  EXPECT_FALSE(books.wanted("9"));
  EXPECT_EQ(books.newBooks(), 0);
}

}  // namespace
