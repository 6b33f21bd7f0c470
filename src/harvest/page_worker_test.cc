#include "harvest/page_worker.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "harvest/site_rules.h"
#include "testing/catalogue_pages.h"

namespace {

constexpr std::string_view kRoot = "https://books.example";

// Serves canned pages and fails the addresses in `failing`; hears the
// records and the books read, as the faces do.
class PageHarvestTest : public ::testing::Test, public RecordHook {
 protected:
  PageHarvestTest() : rules_(commandLineRules(std::string(kRoot), false)) {}

  bool record(const BookRecord& rec) override {
    heard_.push_back(std::to_string(rec.number) + " " +
                     std::string(rec.bookID) + " " + std::string(rec.link));
    return refuseAfter_-- != 0;
  }
  void bookRead(int64_t, const HarvestedBook& book) override {
    heard_.push_back("read " + book.bookID);
    if (onRead_) {
      onRead_(book);
    }
  }

  PageHarvest harvest(int64_t page, const BookFilter& wanted = {}) {
    return harvestPage(
        page, rules_,
        [this](const std::string& url) {
          if (failing_.count(url) != 0) {
            return FetchResult{"", Error("refused")};
          }
          auto it = pages_.find(url);
          FetchResult got{it != pages_.end() ? it->second : "", Error()};
          got.status = it != pages_.end() ? 200 : 404;
          return got;
        },
        wanted, *this, count_);
  }

  std::string download(const std::string& id) {
    return downloadUrl(rules_, id);
  }

  HarvestRules rules_;
  std::map<std::string, std::string> pages_;
  std::set<std::string> failing_;
  std::vector<std::string> heard_;
  std::function<void(const HarvestedBook&)> onRead_;
  int refuseAfter_ = -1;  // records taken before the hook refuses one
  int64_t count_ = 10;
};

// The value names each book's fate, its titles with their numbers, and
// records that point at their own title, whatever the filter left out and
// wherever a download page failed.
TEST_F(PageHarvestTest, BooksTitlesAndRecordsStandInPageOrder) {
  pages_[listingUrl(rules_, 2)] =
      listingPage(kRoot, {"1", "2", "3", "4", "5", "6"});
  pages_[download("1")] = titleAnchor(kRoot, "1", "甲》") +
                          titleAnchor(kRoot, "1", "乙》") +
                          linkButton("https://ct/a");
  pages_[download("3")] = titleAnchor(kRoot, "3", "丙》");  // no way
  failing_.insert(download("4"));
  // Known books: left out as they come, also after the failure.
  const BookFilter wanted = [](std::string_view id) {
    return id != "2" && id != "6";
  };

  PageHarvest got = harvest(2, wanted);

  EXPECT_EQ(got.page, 2);
  EXPECT_EQ(got.outcome, PageOutcome::kHarvested);  // a record before
  ASSERT_EQ(got.books.size(), 6u);
  const std::vector<BookFate> fates = {BookFate::kRead,    BookFate::kLeftOut,
                                       BookFate::kRead,    BookFate::kFailed,
                                       BookFate::kSkipped, BookFate::kLeftOut};
  for (size_t i = 0; i < fates.size(); ++i) {
    EXPECT_EQ(got.books[i].fate, fates[i]) << "book " << got.books[i].bookID;
  }
  const HarvestedBook& first = got.books[0];
  EXPECT_EQ(first.titles, (std::vector<std::string>{"甲》", "乙》"}));
  EXPECT_EQ(first.firstNumber, 11);
  ASSERT_EQ(first.records.size(), 2u);
  EXPECT_EQ(first.records[0].titleIndex, 0u);
  EXPECT_EQ(first.records[1].titleIndex, 1u);
  EXPECT_EQ(first.records[1].link, "https://ct/a");
  EXPECT_FALSE(first.records[1].code);
  EXPECT_EQ(got.books[2].firstNumber, 13);
  EXPECT_TRUE(got.books[2].records.empty());
  EXPECT_EQ(count_, 13);

  ASSERT_EQ(got.failures.size(), 1u);
  EXPECT_EQ(got.failures[0].kind, PageFailure::kDownload);
  EXPECT_EQ(got.failures[0].bookID, "4");
  EXPECT_EQ(got.failures[0].url, download("4"));
  EXPECT_EQ(booksOfFate(got, BookFate::kSkipped),
            std::vector<std::string>{"5"});
  EXPECT_FALSE(allLeftOut(got));
  // Live, in the order they were made.
  EXPECT_EQ(heard_,
            (std::vector<std::string>{"11 1 https://ct/a", "12 1 https://ct/a",
                                      "read 1", "read 3"}));
}

// A book named twice is asked of the filter each time it comes, after what
// the books before it yielded: the filter of a run that fetches only what
// is new learns of a book as it is read.
TEST_F(PageHarvestTest, FilterIsAskedAsEachBookComes) {
  pages_[listingUrl(rules_, 1)] = listingPage(kRoot, {"7", "7"});
  pages_[download("7")] =
      titleAnchor(kRoot, "7", "丁》") + linkButton("https://ct/d");
  std::set<std::string> known;
  onRead_ = [&known](const HarvestedBook& book) { known.insert(book.bookID); };

  PageHarvest got = harvest(1, [&known](std::string_view id) {
    return known.count(std::string(id)) == 0;
  });

  ASSERT_EQ(got.books.size(), 2u);
  EXPECT_EQ(got.books[0].fate, BookFate::kRead);
  EXPECT_EQ(got.books[1].fate, BookFate::kLeftOut);
}

TEST_F(PageHarvestTest, PageOfKnownBooksIsAllLeftOut) {
  pages_[listingUrl(rules_, 1)] = listingPage(kRoot, {"8", "9"});
  PageHarvest got = harvest(1, [](std::string_view) { return false; });
  EXPECT_TRUE(allLeftOut(got));
  EXPECT_EQ(got.outcome, PageOutcome::kHarvested);
}

// A refused record stops the page at once; the value still holds the
// record made, and the book is not said to be read.
TEST_F(PageHarvestTest, RefusedRecordStopsThePage) {
  pages_[listingUrl(rules_, 1)] = listingPage(kRoot, {"1", "2"});
  pages_[download("1")] = titleAnchor(kRoot, "1", "甲》") +
                          linkButton("https://ct/a") +
                          linkButton("https://ct/b");
  pages_[download("2")] =
      titleAnchor(kRoot, "2", "乙》") + linkButton("https://ct/c");
  refuseAfter_ = 0;

  PageHarvest got = harvest(1);

  EXPECT_EQ(got.outcome, PageOutcome::kStopped);
  EXPECT_EQ(got.books[0].records.size(), 1u);
  EXPECT_EQ(got.books[1].fate, BookFate::kUnread);
  EXPECT_EQ(heard_, std::vector<std::string>{"11 1 https://ct/a"});
}

TEST_F(PageHarvestTest, NumbersRunningOutStopsThePageWithItsFailure) {
  pages_[listingUrl(rules_, 1)] = listingPage(kRoot, {"1"});
  pages_[download("1")] = titleAnchor(kRoot, "1", "甲》") +
                          titleAnchor(kRoot, "1", "乙》") +
                          linkButton("https://ct/a");
  count_ = INT64_MAX - 1;

  PageHarvest got = harvest(1);

  EXPECT_EQ(got.outcome, PageOutcome::kStopped);
  ASSERT_EQ(got.failures.size(), 1u);
  EXPECT_EQ(got.failures[0].kind, PageFailure::kNumbersRunOut);
  EXPECT_EQ(got.failures[0].bookID, "1");
  EXPECT_EQ(got.books[0].firstNumber, INT64_MAX);
  EXPECT_EQ(got.books[0].titles.size(), 2u);
  EXPECT_EQ(got.books[0].records.size(), 1u);
}

TEST_F(PageHarvestTest, FailedListingPageNamesItsAddress) {
  failing_.insert(listingUrl(rules_, 4));
  PageHarvest got = harvest(4);
  EXPECT_EQ(got.outcome, PageOutcome::kListingFailed);
  ASSERT_EQ(got.failures.size(), 1u);
  EXPECT_EQ(got.failures[0].kind, PageFailure::kListing);
  EXPECT_EQ(got.failures[0].url, listingUrl(rules_, 4));
  EXPECT_TRUE(got.books.empty());
}

// A page robots.txt disallows is not fetched: a failure named so. A
// disallowed download page does not end its listing page, as a failed one
// does; a page whose books were all disallowed gave no record and failed.
TEST_F(PageHarvestTest, PagesRobotsDisallowsAreNotFetched) {
  rules_.robots = parseRobots(
      "User-agent: *\nDisallow: /page/3\nDisallow: /*id=2$\n", "booklist");
  pages_[listingUrl(rules_, 2)] = listingPage(kRoot, {"1", "2", "3"});
  pages_[listingUrl(rules_, 3)] = listingPage(kRoot, {"1"});
  pages_[listingUrl(rules_, 4)] = listingPage(kRoot, {"2", "2"});
  for (const char* id : {"1", "2", "3"}) {
    pages_[download(id)] =
        titleAnchor(kRoot, id, "T》") + linkButton(std::string("L") + id);
  }
  std::vector<std::string> asked;
  const FetchFunction fetch = [&](const std::string& url) {
    asked.push_back(url);
    FetchResult got{pages_.at(url), Error()};
    got.status = 200;
    return got;
  };
  auto harvestOf = [&](int64_t page) {
    return harvestPage(page, rules_, fetch, {}, *this, count_);
  };

  PageHarvest got = harvestOf(2);
  EXPECT_EQ(got.outcome, PageOutcome::kHarvested);
  ASSERT_EQ(got.failures.size(), 1u);
  EXPECT_TRUE(got.failures[0].refused);
  EXPECT_EQ(got.failures[0].kind, PageFailure::kDownload);
  EXPECT_EQ(got.failures[0].err.text(), std::string("robots.txt of ") +
                                            std::string(kRoot) +
                                            " disallows /wp-content/plugins/"
                                            "ordown/down.php?id=2");
  EXPECT_EQ(got.books[1].fate, BookFate::kFailed);
  EXPECT_EQ(got.books[2].fate, BookFate::kRead);
  EXPECT_EQ(asked, (std::vector<std::string>{listingUrl(rules_, 2),
                                             download("1"), download("3")}));

  asked.clear();
  got = harvestOf(3);
  EXPECT_EQ(got.outcome, PageOutcome::kListingFailed);
  ASSERT_EQ(got.failures.size(), 1u);
  EXPECT_TRUE(got.failures[0].refused);
  EXPECT_EQ(got.failures[0].kind, PageFailure::kListing);
  EXPECT_EQ(got.failures[0].err.text(), std::string("robots.txt of ") +
                                            std::string(kRoot) +
                                            " disallows /page/3");
  EXPECT_TRUE(asked.empty());

  got = harvestOf(4);
  EXPECT_EQ(got.outcome, PageOutcome::kDownloadsFailed);
  EXPECT_EQ(got.failures.size(), 2u);
  EXPECT_EQ(asked, std::vector<std::string>{listingUrl(rules_, 4)});
}

}  // namespace
