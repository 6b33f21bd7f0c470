/*
 * Runs workPage over canned pages held in memory and compares, byte for byte, the record file, the
 * console text, the running number and the addresses requested. A test fills pages_ and failing_
 * under addresses built from the same rules, calls workPage with deps_ and its own count, then
 * reads back what the fakes gathered. The record file is a real one in a scratch directory, so
 * opening and writing it are tested too. GoogleTest makes a new fixture for each test, so numbers
 * and records carry over only between workPage calls within one test.
 */
#include "dialogue/dialogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "harvest/page_worker.h"
#include "harvest/site_rules.h"
#include "testing/catalogue_pages.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The built-in rules, made at first use: SiteRoot, from another file, is
// not there yet while this file's globals are made.
const HarvestRules& rules() {
  static const HarvestRules built = builtInRules();
  return built;
}

// Binds the built-in rules, so that a test names a page by its number alone. The leading ::
// reaches the global function of the same name, which this one hides here.
std::string listingUrl(int64_t page) {
  return ::listingUrl(rules(), page);
}
std::string downloadUrl(const std::string& id) {
  return ::downloadUrl(rules(), id);
}
std::string keyUrl(const std::string& id) {
  return ::keyUrl(rules(), id);
}
std::string listingPage(const std::vector<std::string>& ids) {
  return ::listingPage(SiteRoot, ids);
}
// The title is passed without its opening mark, which the records show all the same; the closing
// mark appears only when the test passes it. "甲》" is recorded as 《甲》, "四" as 《四.
std::string titleAnchor(const std::string& title) {
  return ::titleAnchor(SiteRoot, "1", title);
}

// Serves canned pages, fails on request, and records what was asked for;
// the worker runs in a scratch directory of its own.
class PageWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deps_.bookListPath = dir_.file("BookList.txt");
    // Opening the stream creates the empty file. workPage needs it to be there, as it reports a
    // missing file instead of creating one.
    std::ofstream(deps_.bookListPath).flush();
    deps_.fetch = [this](const std::string& url) {
      // Noted before the outcome is chosen, so failed fetches show up in requested_ too.
      requested_.push_back(url);
      // failing_ is looked at first: an address in both maps fails.
      if (failing_.count(url) != 0) {
        return FetchResult{"", Error(failing_[url])};
      }
      auto it = pages_.find(url);
      // An unknown address answers like a server's error page: no error.
      return FetchResult{
          it != pages_.end() ? it->second : "<h1>404 Not Found</h1>", Error()};
    };
    // Ends each line as WorkerDeps asks, so the empty line after a progress line shows up in
    // console_ as a second line feed.
    deps_.printLine = [this](std::string_view line) {
      console_ += line;
      console_ += '\n';
    };
  }

  std::string bookList() const {
    // Binary mode keeps carriage returns and line feeds as written, which the test of a title over
    // several lines depends on.
    std::ifstream in(deps_.bookListPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir_;
  WorkerDeps deps_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> failing_;
  std::vector<std::string> requested_;
  std::string console_;
};

TEST_F(PageWorkerTest, PairsEveryTitleWithEveryLinkUnderOneNumberPerTitle) {
  pages_[listingUrl(3)] = listingPage({"11"});
  // No marker stands on this page, so its links make the records and the code line must leave no
  // trace.
  pages_[downloadUrl("11")] = titleAnchor("甲》") + titleAnchor("乙》") +
                              linkButton("https://ct/a") +
                              linkButton("https://ct/b") + codeLine("ignored");
  // A start other than zero shows that the number is raised before it is used: 5 gives 6 to the
  // first title and 7 to the second, and 7 is handed back.
  int64_t count = 5;
  workPage(3, deps_, count);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(bookList(),
            "6.《甲》\nhttps://ct/a\n6.《甲》\nhttps://ct/b\n"
            "7.《乙》\nhttps://ct/a\n7.《乙》\nhttps://ct/b\n");
  EXPECT_EQ(console_,
            "《甲》 完成\n\n《甲》 完成\n\n《乙》 完成\n\n《乙》 完成\n\n");
  // Four records come from a single download request, as titles and links are paired from one
  // answer.
  EXPECT_EQ(requested_,
            (std::vector<std::string>{listingUrl(3), downloadUrl("11")}));
}

TEST_F(PageWorkerTest, MarkerAnywhereSelectsKeyRecordsAndIgnoresLinks) {
  pages_[listingUrl(1)] = listingPage({"42"});
  // The marker sits in an HTML comment ahead of the title and still selects key records: the key
  // address of book 42, two spaces, then a code. Two codes give two records under number 1.
  pages_[downloadUrl("42")] = "<!-- 百度云盘 -->\n" + titleAnchor("丙》") +
                              linkButton("https://ct/x") + codeLine("ab12") +
                              codeLine("cd34");
  int64_t count = 0;
  workPage(1, deps_, count);
  EXPECT_EQ(bookList(), "1.《丙》\n" + keyUrl("42") + "  ab12\n1.《丙》\n" +
                            keyUrl("42") + "  cd34\n");
  EXPECT_EQ(console_, "《丙》 完成\n\n《丙》 完成\n\n");
}

TEST_F(PageWorkerTest, TitlesWithoutRecordsStillUseTheirNumbers) {
  // Book 1: titles but no link and no marker. Book 2: marker, links, no
  // code. Book 3: no title at all, though a link stands on it.
  pages_[listingUrl(1)] = listingPage({"1", "2", "3", "4"});
  pages_[downloadUrl("1")] = titleAnchor("一") + titleAnchor("二");
  pages_[downloadUrl("2")] =
      "百度云盘" + titleAnchor("三") + linkButton("https://ct/3");
  pages_[downloadUrl("3")] = linkButton("https://ct/none");
  pages_[downloadUrl("4")] = titleAnchor("四") + linkButton("https://ct/4");
  int64_t count = 0;
  workPage(1, deps_, count);
  // Book 1 uses up 1 and 2, book 2 uses 3 and book 3 none, so the only record written carries 4.
  EXPECT_EQ(bookList(), "4.《四\nhttps://ct/4\n");
  EXPECT_EQ(console_, "《四 完成\n\n");
  EXPECT_EQ(count, 4);
}

TEST_F(PageWorkerTest,
       FailedDownloadPageEndsTheListingPageAndKeepsEarlierRecords) {
  pages_[listingUrl(2)] = listingPage({"1", "2", "3", "4"});
  for (const char* id : {"1", "2", "4"}) {
    pages_[downloadUrl(id)] =
        titleAnchor(std::string("书") + id) + linkButton("L" + std::string(id));
  }
  // Book 3 fails between books that would succeed, so the expected text shows both what is kept
  // before it and what is left out after it.
  failing_[downloadUrl("3")] = "Get " + downloadUrl("3") + ": EOF";
  int64_t count = 0;
  workPage(2, deps_, count);
  EXPECT_EQ(bookList(), "1.《书1\nL1\n2.《书2\nL2\n");
  EXPECT_EQ(console_, "《书1 完成\n\n《书2 完成\n\ndl httpGet err Get " +
                          downloadUrl("3") + ": EOF\n");
  EXPECT_EQ(requested_.back(), downloadUrl("3"));  // book 4 is not fetched
  // The failed book takes no number, since its titles were never seen.
  EXPECT_EQ(count, 2);

  // The next listing page goes on with the next number.
  pages_[listingUrl(3)] = listingPage({"4"});
  // The same count goes in again, so book 4 becomes number 3.
  workPage(3, deps_, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(bookList(), "1.《书1\nL1\n2.《书2\nL2\n3.《书4\nL4\n");
}

TEST_F(PageWorkerTest, FailedListingPagePrintsOnlyItsLine) {
  // A negative page number goes into the address as it stands and is not refused beforehand.
  failing_[listingUrl(-2)] = "Get " + listingUrl(-2) + ": connection refused";
  int64_t count = 9;
  workPage(-2, deps_, count);
  EXPECT_EQ(console_, "检查网络,或者IP被封了...\n");
  EXPECT_EQ(requested_, std::vector<std::string>{SiteRoot + "/page/-2"});
  EXPECT_EQ(count, 9);
  EXPECT_EQ(bookList(), "");
}

TEST_F(PageWorkerTest, SameBookTwiceIsFetchedAndNumberedTwice) {
  pages_[listingUrl(0)] = listingPage({"7", "7"});
  pages_[downloadUrl("7")] = titleAnchor("重") + linkButton("L");
  int64_t count = 0;
  workPage(0, deps_, count);
  EXPECT_EQ(bookList(), "1.《重\nL\n2.《重\nL\n");
  // One listing request and two for the same download page: nothing is remembered from the first
  // visit.
  EXPECT_EQ(requested_.size(), 3u);
}

TEST_F(PageWorkerTest, TitleOverSeveralLinesKeepsItsLineFeeds) {
  pages_[listingUrl(1)] = listingPage({"5"});
  // The carriage return stays in the title as well, both in the record and on the console.
  pages_[downloadUrl("5")] = titleAnchor("上\r\n下》") + linkButton("L");
  int64_t count = 0;
  workPage(1, deps_, count);
  EXPECT_EQ(bookList(), "1.《上\r\n下》\nL\n");
  EXPECT_EQ(console_, "《上\r\n下》 完成\n\n");
}

TEST_F(PageWorkerTest, MissingBookListIsReportedAndNeverCreated) {
  fs::remove(deps_.bookListPath);
  // The listing page could be served, so the empty requested_ below shows that the file is checked
  // before anything is fetched.
  pages_[listingUrl(1)] = listingPage({"5"});
  int64_t count = 0;
  workPage(1, deps_, count);
  EXPECT_EQ(console_, "os.OpenFile err open " + deps_.bookListPath +
                          ": no such file or directory\n");
  EXPECT_TRUE(requested_.empty());
  EXPECT_FALSE(fs::exists(deps_.bookListPath));
}

// A failed record write used to pass unnoticed behind its progress line.
TEST_F(PageWorkerTest, FailedRecordWriteIsReportedInPlaceOfItsProgressLine) {
  fs::remove(deps_.bookListPath);
  // On Linux /dev/full opens normally but refuses writes with ENOSPC. The file therefore counts as
  // present, and the failure comes from the write itself.
  fs::create_symlink("/dev/full", deps_.bookListPath);
  pages_[listingUrl(1)] = listingPage({"1", "2"});
  pages_[downloadUrl("1")] =
      titleAnchor("满") + linkButton("L1") + linkButton("L2");
  pages_[downloadUrl("2")] = titleAnchor("后") + linkButton("L3");
  int64_t count = 0;
  workPage(1, deps_, count);
  const std::string failure = "fo.Write err write " + deps_.bookListPath +
                              ": no space left on device\n";
  // Two links in book 1 and one in book 2 make three failed records, each with its own line and
  // none with a progress line.
  EXPECT_EQ(console_, failure + failure + failure);
  // Numbers belong to titles, not to successful writes, so both are used up.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(requested_.size(), 3u);  // the run goes on
}

}  // namespace
