// Putting listing pages through CatalogueStore: the contract, books fetched
// later, and a page written whole or not at all.

#include "store/page_put.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>
#include <thread>

#include "testing/store_fixture.h"

namespace {

namespace fs = std::filesystem;

// Everything a store holds, time stamps and places included.
std::vector<std::string> everything(const std::string& path) {
  std::vector<std::string> out;
  for (const char* q :
       {"SELECT * FROM sites ORDER BY site_id",
        "SELECT * FROM books ORDER BY site_id, place",
        "SELECT * FROM records ORDER BY site_id, book_id, title_index, way",
        "SELECT * FROM runs ORDER BY run_key"}) {
    std::vector<std::string> r = rows(path, q);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// A record of a title the book does not have would take another book's
// number in every dump after it.
TEST_F(StoreTest, APageThatBreaksTheContractIsNotWritten) {
  const Site site{books(1, 3)};  // book 3 has two titles of two ways
  auto store = open();
  ASSERT_TRUE(store);
  struct Case {
    const char* name;
    std::string runKey;
    std::function<void(ListingPage&)> spoil;
    std::string why;
  } cases[] = {
      {"no run key", "", [](ListingPage&) {}, "no run key"},
      {"no site", "run", [](ListingPage& p) { p.site.clear(); }, "no site"},
      {"a book without an ID", "run",
       [](ListingPage& p) { p.books[1].bookID.clear(); },
       "a book without an ID"},
      {"a title the page has not", "run",
       [](ListingPage& p) { p.books[0].download->records[0].titleIndex = 1; },
       "book 1: a record of title 1 out of order or of 1 titles"},
      {"records out of title order", "run",
       [](ListingPage& p) {
         std::vector<StoredRecord>& r = p.books[2].download->records;
         std::swap(r[0], r[3]);
       },
       "book 3: a record of title 0 out of order or of 2 titles"},
  };
  for (const Case& c : cases) {
    ListingPage page = listing(site, 1);
    c.spoil(page);
    PutResult put = store->putPage(c.runKey, page, "page 1");
    EXPECT_EQ(put.err.fault, StoreFault::kInvalid) << c.name;
    EXPECT_EQ(put.err.text(), "write " + path_ + ": page 1: " + c.why)
        << c.name;
  }
  EXPECT_EQ(rows(path_,
                 "SELECT (SELECT count(*) FROM books) + (SELECT "
                 "count(*) FROM runs)"),
            std::vector<std::string>{"0"});
}

TEST_F(StoreTest, ABookWhoseDownloadPageFailedIsFetchedByALaterRun) {
  const Site site{books(1, 8)};
  auto store = open();
  ASSERT_TRUE(store);
  // Book 2's download page failed, so books 3 and 4 were not fetched.
  ListingPage first = listing(site, 1);
  for (size_t i = 1; i < 4; ++i) {
    first.books[i].download.reset();
  }
  ASSERT_TRUE(store->startRun("run", RunKind::kHarvest, "").ok());
  ASSERT_TRUE(store->putPage("run", first, "page 1").err.ok());
  ASSERT_TRUE(store->putPage("run", listing(site, 2), "page 2").err.ok());
  KnownBooks known = store->knownBooks(kSite);
  ASSERT_TRUE(known.err.ok());
  // Book 7's download page has no way: it is read again too.
  EXPECT_EQ(known.ids, (std::unordered_set<std::string>{"1", "5", "6", "8"}));
  // The dump is the harvest that failed: the books not read took no number.
  Site failed = site;
  failed.books.erase(failed.books.begin() + 1, failed.books.begin() + 4);
  // ...and the books after them stand where the site has them.
  const std::vector<std::string> expected =
      onPage(harvestOf(failed), {"5", "6", "7", "8"}, 2);
  EXPECT_EQ(dumpOf(*store), expected);
  // A book it has keeps its records when its download page fails.
  ListingPage again = listing(site, 2);
  again.books[0].download.reset();
  ASSERT_TRUE(store->putPage("run", again, "page 2").err.ok());
  EXPECT_EQ(dumpOf(*store), expected);

  EXPECT_EQ(putNew(*store, site, true), 3);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
}

// Long in one piece: an uninterrupted run gives the store to compare with
// and the timings the kills are drawn from, which each of the ten kills
// and its check after use.
TEST_F(StoreTest, AKillAtAnyMomentLeavesWholePagesAndTheRunGoesOn) {
  Site site{books(1, 240), 40};  // 6 pages of 40 books
  // The whole run in one process, from a store not there yet, or on from
  // where its resume state says. `mark` hears 'o' once the store is open,
  // then 'b' and 'e' around each page.
  auto run = [&](const std::string& path,
                 const std::function<void(char)>& mark) {
    OpenedStore opened = CatalogueStore::open(settings(path));
    if (!opened.err.ok()) {
      return;
    }
    CatalogueStore& store = *opened.store;
    ResumeState resume = store.resume("run");
    int64_t next = 1;
    if (resume.state) {
      next = std::stoll(resume.state->substr(5)) + 1;
    } else if (!store.startRun("run", RunKind::kHarvest, "page 0").ok()) {
      return;
    }
    mark('o');
    for (int64_t p = next; p <= site.pages(); ++p) {
      mark('b');
      if (!store.putPage("run", listing(site, p), "page " + std::to_string(p))
               .err.ok()) {
        return;
      }
      mark('e');
    }
  };
  auto unheard = [](char) {};
  const std::string reference = (dir_ / "reference.db").string();
  const auto start = std::chrono::steady_clock::now();
  auto made = start;
  run(reference, [&](char m) {
    if (m == 'o') {
      made = std::chrono::steady_clock::now();
    }
  });
  const auto pages = std::chrono::steady_clock::now() - made;
  const auto making = made - start;
  const std::vector<std::string> whole = everything(reference);
  ASSERT_GT(whole.size(), 240u);

  int inside = 0;  // kills while a page was being put
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string path =
        (dir_ / ("killed" + std::to_string(seed) + ".db")).string();
    std::mt19937 draw(seed);
    // The first two kills while the store is made, the others while its
    // pages are put.
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
        (seed <= 2 ? making : pages) *
        std::uniform_real_distribution<double>(0, 1.1)(draw));
    {
      Child child([&](int, int out) {
        run(path, [out](char m) { tell(out, std::string_view(&m, 1)); });
      });
      if (seed > 2) {
        (void)child.read(1);  // 'o'
      }
      std::this_thread::sleep_for(delay);
      child.kill();
      std::string marks = child.read();
      inside += !marks.empty() && marks.back() == 'b' ? 1 : 0;
    }
    if (fs::exists(path)) {
      auto store = open(path);
      ASSERT_TRUE(store) << "the store after the kill";
      // The store holds the pages its resume state says, whole.
      ResumeState resume = store->resume("run");
      int64_t done = resume.state && resume.state->starts_with("page ")
                         ? std::stoll(resume.state->substr(5))
                         : 0;
      Site part{
          std::vector<Book>(site.books.begin(), site.books.begin() + done * 40),
          40};
      EXPECT_EQ(dumpOf(*store), harvestOf(part));
    }
    run(path, unheard);
    EXPECT_EQ(everything(path), whole);
  }
  EXPECT_GT(inside, 0) << "no kill landed within a page's transaction";
}

// The file size limit stands in for a full disk: the write that crosses it
// fails, as on a full one.
TEST_F(StoreTest, AFullDiskFailsWithIoAndLosesNothing) {
  const Site site{books(1, 8)};
  {
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, site, 1, 2);
  }
  Site big{books(1000, 400), 400};
  Child child([&](int, int out) {
    OpenedStore opened = CatalogueStore::open(settings());
    if (!opened.err.ok()) {
      tell(out, "open: " + report(opened.err));
      return;
    }
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    tell(out, report(opened.store->putPage("run", listing(big, 1), "big").err));
  });
  EXPECT_EQ(child.read(), "3 write " + path_ + ": disk I/O error");
  EXPECT_EQ(child.wait(), 0);
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
  EXPECT_EQ(store->resume("run").state, "page 2");
}

}  // namespace

namespace {

std::unordered_set<std::string> undelivered(CatalogueStore& store,
                                            std::string_view runKey) {
  KnownBooks known = store.knownBooks(kSite, runKey);
  EXPECT_TRUE(known.err.ok()) << known.err.text();
  return known.undelivered;
}

// The books of a run that stopped before its end are not delivered, but to
// that run itself; a run that reads one again takes it over, and once that
// run finishes, the book is delivered.
TEST_F(StoreTest, ABookOfARunThatDidNotFinishIsDeliveredByTheRunThatDoes) {
  const Site site{books(1, 8)};
  auto store = open();
  putPages(*store, site, 1, 1, {}, "killed");
  EXPECT_EQ(undelivered(*store, ""),
            (std::unordered_set<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(undelivered(*store, "killed").empty());

  ASSERT_TRUE(store->startRun("next", RunKind::kUpdate, "start").ok());
  ListingPage page = listing(site, 1);
  page.books.resize(2);  // books 1 and 2 read again, then the run stops
  ASSERT_TRUE(store->putPage("next", page, "page 1").err.ok());
  EXPECT_EQ(undelivered(*store, ""),
            (std::unordered_set<std::string>{"1", "2", "3", "4"}));
  ASSERT_TRUE(store->finishRun("next").ok());
  EXPECT_EQ(undelivered(*store, ""),
            (std::unordered_set<std::string>{"3", "4"}));
}

}  // namespace
