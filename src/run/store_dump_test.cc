#include "run/store_dump.h"

#include <gtest/gtest.h>

#include "harvest/html_text.h"
#include "testing/store_fixture.h"

namespace {

// A sink that keeps what it is handed, as lines, and fails the write of
// record number `failAt`.
class KeptSink : public RecordSink {
 public:
  explicit KeptSink(int64_t failAt = 0) : failAt_(failAt) {}
  Error begin(const CatalogueHead& head) override {
    lines.push_back("begin " + std::string(head.site));
    return Error();
  }
  Error write(const BookRecord& rec, const RecordFacts& facts) override {
    if (rec.number == failAt_) {
      return Error("no space left on device");
    }
    if (facts.newest) {
      newest.insert(std::string(rec.bookID));
    }
    lines.push_back(line(rec.number, rec.page, rec.bookID, rec.title,
                         std::string(facts.readerTitle), rec.link, rec.code));
    return Error();
  }
  Error end() override {
    lines.push_back("end");
    return Error();
  }
  std::vector<std::string> lines;
  std::set<std::string> newest;

 private:
  int64_t failAt_;
};

using DumpIntoTest = StoreTest;

// A whole document is begun, given every record in the catalogue's order,
// then ended; one whose write failed is not ended.
TEST_F(DumpIntoTest, BeginsEveryRecordInOrderThenEnds) {
  Site site{books(1, 9)};
  auto store = open();
  putPages(*store, site, 1, site.pages());

  KeptSink whole;
  int64_t written = 0;
  ASSERT_TRUE(dumpInto(*store, kSite, whole, written).ok());
  std::vector<std::string> wanted = harvestOf(site);
  EXPECT_EQ(written, static_cast<int64_t>(wanted.size()));
  wanted.insert(wanted.begin(), "begin " + kSite);
  wanted.push_back("end");
  EXPECT_EQ(whole.lines, wanted);

  KeptSink failing(3);
  written = 0;
  Error err = dumpInto(*store, kSite, failing, written);
  EXPECT_EQ(err.text(), "no space left on device");
  EXPECT_EQ(written, static_cast<int64_t>(failing.lines.size()) - 1);
  EXPECT_EQ(failing.lines.back().substr(0, 2), "2 ");
}

// The newest books are those the latest update that finished first saw:
// none after a first harvest; those of the update, not of one that did not
// finish.
TEST_F(DumpIntoTest, MarksTheBooksOfTheLatestFinishedUpdate) {
  Site site{books(1, 8)};
  auto store = open();
  putPages(*store, site, 1, site.pages());
  ASSERT_TRUE(store->finishRun("run").ok());
  KeptSink first;
  int64_t written = 0;
  ASSERT_TRUE(dumpInto(*store, kSite, first, written).ok());
  EXPECT_TRUE(first.newest.empty());

  std::vector<Book> added = books(22, 2);
  site.books.insert(site.books.begin(), added.begin(), added.end());
  putNew(*store, site, false);
  ASSERT_TRUE(store->finishRun("update").ok());
  std::vector<Book> more = books(30, 1);
  site.books.insert(site.books.begin(), more.begin(), more.end());
  putNew(*store, site, false);  // and it does not finish

  KeptSink after;
  ASSERT_TRUE(dumpInto(*store, kSite, after, written).ok());
  EXPECT_EQ(after.newest, (std::set<std::string>{"22", "23"}));
}

}  // namespace
