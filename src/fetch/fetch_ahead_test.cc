/*
 * Runs the same harvest over a made-up site twice, once fetching one address at a time and once
 * through FetchAhead, and expects the same text from both. FakeSite gives the answers, FakeEngine
 * hands them to FetchAhead out of order, and Collect turns what harvestPage() yields into the text
 * compared. The engine also records its starts, which show the order of the requests and how many
 * were in flight. Time is the fixture's now_, moved by the sequential run's sleeps and by
 * FakeEngine::wait().
 */
#include "fetch/fetch_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using std::chrono::milliseconds;

const std::string kRoot = "https://site.example";

struct Quiet : FetchObserver {
  void request(const std::string&, long, const Error&, milliseconds) override {}
  void retry(const std::string&, std::string_view, int, milliseconds) override {
  }
  void pace(milliseconds) override {}
};

// A site: listing pages and download pages, with failures on request.
struct FakeSite {
  std::map<std::string, std::vector<FetchResult>> answers;  // used in turn
  // Requests so far per address, from which get() picks the answer. It is copied with the site, so
  // a run on a fresh copy starts at the first answer.
  std::map<std::string, int> served;

  void listing(int64_t page, std::vector<int> ids) {
    std::string body;
    for (int id : ids) {
      body += R"(class="greatwp-fp04-post-title"><a href=")" + kRoot + "/" +
              std::to_string(id) + R"(.html" rel="bookmark">)";
    }
    set(kRoot + "/page/" + std::to_string(page), body);
  }
  // An id that a listing names without a book() answers 404. The link is L and the id, so a
  // record's line shows which book it came from.
  void book(int id, std::string title) {
    set(kRoot + "/wp-content/plugins/ordown/down.php?id=" + std::to_string(id),
        R"(.html">《)" + title +
            R"(</a></h2><a class="ordown-button" href="L)" +
            std::to_string(id) + R"(" target="_blank">城通网盘</a>)");
  }
  void set(const std::string& url, std::string body, long status = 200) {
    FetchResult r;
    r.body = std::move(body);
    r.status = status;
    // Replaces every answer the address had, so a test can build a whole site and then break
    // single pages.
    answers[url] = {r};
  }
  FetchResult get(const std::string& url) {
    auto it = answers.find(url);
    int n = served[url]++;
    if (it == answers.end()) {
      FetchResult r;
      r.status = 404;
      return r;
    }
    // The last answer repeats: with a 429 put before a 200, requests 0, 1 and 2 get 429, 200 and
    // 200. The list must hold at least one answer, as size() - 1 would wrap on an empty one.
    return it->second[std::min<size_t>(n, it->second.size() - 1)];
  }
};

// Answers the transfers in flight in a shuffled order, some time later.
class FakeEngine : public TransferEngine {
 public:
  FakeEngine(FakeSite& site, Pacer::Clock::time_point& now)
      : site_(site), now_(now) {}
  void start(uint64_t id, const std::string& url) override {
    flying_[id] = url;
    started.push_back(url);
    mostInFlight = std::max(mostInFlight, flying_.size());
    // The new transfer is counted already, so a start logs at least 1 and cannot be mistaken for
    // the 0 of a throttle.
    log.push_back(flying_.size());
  }
  void cancel(uint64_t id) override {
    if (flying_.erase(id) != 0) {
      cancelled.push_back(id);
    }
  }
  std::vector<Finished> wait(milliseconds timeout) override {
    // The clock moves at most 5 ms a call, so a longer delay passes over several calls while other
    // transfers end. A timeout of 0 leaves the clock still, but transfers end all the same.
    now_ += std::min(timeout, milliseconds(5));
    std::vector<Finished> done;
    // The newest of the transfers ends first, then every third one.
    int n = 0;
    // The map is ordered by id, so walking it backwards meets the highest first: with ids 1 to 8
    // in flight, 8, 5 and 2 end in this call and the rest stay.
    for (auto it = flying_.rbegin(); it != flying_.rend(); ++n) {
      if (n % 3 == 0) {
        // The site is asked only now, not at the start, so a cancelled transfer uses up none of
        // the address's answers.
        done.push_back({it->first, site_.get(it->second)});
        if (done.back().result.status == 429) {
          log.push_back(0);  // marks the throttle among the starts
        }
        // erase() needs a forward iterator, and std::next(it).base() is the one for the element
        // `it` stands for. Its result, turned back into a reverse iterator, stands for the next
        // lower id, so the loop does not step on here.
        it = decltype(it)(flying_.erase(std::next(it).base()));
      } else {
        ++it;
      }
    }
    return done;
  }

  std::vector<std::string> started;
  std::vector<uint64_t> cancelled;
  size_t mostInFlight = 0;
  std::vector<size_t> log;  // in flight at each start; 0 for a throttle

 private:
  FakeSite& site_;
  Pacer::Clock::time_point& now_;
  std::map<uint64_t, std::string> flying_;
};

// Collects what a harvest yields, as text.
struct Collect : PageSink {
  std::string out;
  bool beginPage(int64_t page) override {
    out += "begin " + std::to_string(page) + "\n";
    return true;
  }
  void endPage(int64_t) override {}
  void listingFailed(int64_t page, const std::string&,
                     const Error& err) override {
    out += "listing " + std::to_string(page) + " " + err.text() + "\n";
  }
  void downloadFailed(int64_t, std::string_view id, const std::string&,
                      const Error& err) override {
    out += "download " + std::string(id) + " " + err.text() + "\n";
  }
  bool record(const BookRecord& rec) override {
    out += std::to_string(rec.number) + " " + std::string(rec.title) + " " +
           std::string(rec.link) + "\n";
    return true;
  }
  void noRecord(int64_t, std::string_view id) override {
    out += "none " + std::string(id) + "\n";
  }
  void numbersRunOut(int64_t, std::string_view id) override {
    out += "out of numbers " + std::string(id) + "\n";
  }
};

std::string harvest(const FetchFunction& fetch, const HarvestRules& rules,
                    int64_t first, int64_t last) {
  Collect sink;
  int64_t count = 0;
  for (int64_t page = first; page <= last; ++page) {
    if (harvestPage(page, rules, fetch, sink, count) ==
        PageOutcome::kEndOfCatalogue) {
      break;
    }
  }
  return sink.out;
}

struct Compared {
  std::string sequential;
  std::string ahead;
  FakeEngine* engine;
};

class FetchAheadTest : public ::testing::Test {
 protected:
  // Harvests `first`..`last` once fetching one at a time, once ahead with
  // `parallel` in flight; both against fresh copies of `site_`.
  std::string sequential(int64_t first, int64_t last, int retries = 0) {
    FakeSite copy = site_;
    PoliteFetcher polite(
        [&](const std::string& url) { return copy.get(url); },
        {retries, milliseconds(10), {}}, {}, quiet_, 1,
        TimeSource{[&] { return now_; }, [&](milliseconds d) { now_ += d; }});
    return harvest([&](const std::string& url) { return polite.fetch(url); },
                   rules_, first, last);
  }
  std::string ahead(int64_t first, int64_t last, int parallel,
                    int retries = 0) {
    FakeSite copy = site_;
    // Held in engine_ so that it outlives `ahead`, as FetchAhead requires, and so that a test can
    // read its records after the return. The next call replaces it.
    engine_ = std::make_unique<FakeEngine>(copy, now_);
    FetchAhead ahead(
        *engine_, rules_, first, last,
        AheadSettings{parallel, {retries, milliseconds(10), {}}, {}}, quiet_, 1,
        TimeSource{[&] { return now_; }, {}});
    return harvest([&](const std::string& url) { return ahead.fetch(url); },
                   rules_, first, last);
  }

  FakeSite site_;
  HarvestRules rules_ = commandLineRules(kRoot, false);
  Quiet quiet_;
  Pacer::Clock::time_point now_{};
  std::unique_ptr<FakeEngine> engine_;
};

TEST_F(FetchAheadTest, SameRecordsInTheSameOrderWithRequestsAhead) {
  for (int page = 1; page <= 5; ++page) {
    std::vector<int> ids;
    for (int n = 0; n < 6; ++n) {
      ids.push_back(page * 10 + n);
      site_.book(page * 10 + n, "书" + std::to_string(page * 10 + n) + "》");
    }
    site_.listing(page, ids);
  }
  // These calls override what the loop set: page 3 now names a book without a page, and page 4
  // fails as a whole though its books exist.
  site_.listing(3, {30, 31, 99, 32});  // 99 has no download page: a 404
  site_.set(kRoot + "/page/4", "", 503);
  std::string want = sequential(1, 5);
  for (int parallel : {1, 2, 4, 8}) {
    EXPECT_EQ(ahead(1, 5, parallel), want) << parallel;
    EXPECT_LE(engine_->mostInFlight, static_cast<size_t>(parallel));
    if (parallel > 1) {
      EXPECT_EQ(engine_->mostInFlight, static_cast<size_t>(parallel));
    }
  }
  EXPECT_NE(want.find("download 99 Get " + kRoot +
                      "/wp-content/plugins/ordown/down.php?id=99: 404 Not "
                      "Found"),
            std::string::npos);
  EXPECT_EQ(want.find("32 "), std::string::npos);  // after 99: not reached
}

TEST_F(FetchAheadTest, PagesFetchedAheadAfterAFailedBookAreDropped) {
  site_.listing(1, {1, 2, 3, 4, 5, 6, 7, 8});
  site_.listing(2, {9});
  for (int id = 1; id <= 9; ++id) {
    site_.book(id, "T" + std::to_string(id));
  }
  site_.set(kRoot + "/wp-content/plugins/ordown/down.php?id=2", "", 500);
  std::string want = sequential(1, 2);
  EXPECT_EQ(ahead(1, 2, 8), want);
  // Books 3 to 8 were under way or answered; none reached the records.
  EXPECT_EQ(want.find("T3"), std::string::npos);
  // The failure ends only its own listing page: page 2 is still harvested.
  EXPECT_NE(want.find("T9"), std::string::npos);
}

TEST_F(FetchAheadTest, NextListingPageGoesOutBeforeTheBooksOfThePageBefore) {
  std::vector<int> ids;
  for (int id = 1; id <= 12; ++id) {
    ids.push_back(id);
    site_.book(id, "T" + std::to_string(id));
  }
  site_.listing(1, ids);
  site_.listing(2, {13});
  site_.book(13, "T13");
  std::string want = sequential(1, 2);
  EXPECT_EQ(ahead(1, 2, 4), want);
  // Listing page 2 is asked for with the first of page 1's books, not
  // after the last of them: its books are known before the flight drains.
  const std::vector<std::string>& started = engine_->started;
  auto at = [&](const std::string& url) {
    // An address that was never started gets the size of the list, above every index, so a missing
    // page 2 fails the comparison.
    return std::find(started.begin(), started.end(), url) - started.begin();
  };
  EXPECT_LT(at(kRoot + "/page/2"),
            at(kRoot + "/wp-content/plugins/ordown/down.php?id=2"));
}

TEST_F(FetchAheadTest, RetriesKeepTheOrderAndThrottleHalvesTheFlight) {
  site_.listing(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (int id = 1; id <= 12; ++id) {
    site_.book(id, "T" + std::to_string(id));
  }
  FetchResult busy;
  busy.status = 429;
  const std::string two = kRoot + "/wp-content/plugins/ordown/down.php?id=2";
  // Put before the good answer, so the first request for book 2 gets 429 and the retry gets the
  // page: two starts in all, as counted below.
  site_.answers[two].insert(site_.answers[two].begin(), busy);
  std::string want = sequential(1, 1, 2);
  EXPECT_NE(want.find("T2"), std::string::npos);
  EXPECT_EQ(ahead(1, 1, 8, 2), want);
  EXPECT_EQ(std::count(engine_->started.begin(), engine_->started.end(), two),
            2);
  // Once the 429 is in, half as many are in flight, until a run of other
  // answers brings them back.
  const std::vector<size_t>& log = engine_->log;
  auto throttle = std::find(log.begin(), log.end(), 0u);
  // The three entries looked at below are the 0 itself and two starts after it. The test stops
  // here if they are not there, or if no 0 was logged, before throttle + 3 could run past the end.
  ASSERT_GE(log.end() - throttle, 3);
  EXPECT_EQ(*std::max_element(log.begin(), throttle), 8u);
  EXPECT_LE(*std::max_element(throttle, throttle + 3), 4u);
}

TEST_F(FetchAheadTest, OpenEndedRunStopsPlanningAtTheCatalogueEnd) {
  rules_ = commandLineRules(kRoot, true);
  site_.listing(1, {1});
  site_.listing(2, {2});
  site_.book(1, "A");
  site_.book(2, "B");
  // 100 is only the bound of the loop in harvest(), which is left as soon as harvestPage() returns
  // kEndOfCatalogue.
  std::string want = sequential(1, 100);
  EXPECT_EQ(ahead(1, 100, 4), want);
  // Page 3 is the 404 that ends it; nothing after it is asked for.
  const std::vector<std::string>& started = engine_->started;
  EXPECT_EQ(std::count(started.begin(), started.end(), kRoot + "/page/3"), 1);
  EXPECT_EQ(started.size(), 5u);  // three listing pages, two books
}

}  // namespace
