#include "harvest/ahead_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "harvest/page_worker.h"
#include "testing/fake_site.h"

namespace {

using std::chrono::milliseconds;

using fake_site::Collect;
using fake_site::Compared;
using fake_site::FakeEngine;
using fake_site::FakeSite;
using fake_site::harvest;
using fake_site::kRoot;
using fake_site::Quiet;

class FetchAheadTest : public ::testing::Test {
 protected:
  // Harvests `first`..`last` once fetching one at a time, once ahead with
  // `parallel` in flight; both against fresh copies of `site_`.
  std::string sequential(int64_t first, int64_t last, int retries = 0) {
    FakeSite copy = site_;
    PoliteFetcher polite(
        [&](const std::string& url) { return copy.get(url, cap_); },
        {retries, milliseconds(10), {}}, {}, quiet_, 1,
        TimeSource{[&] { return now_; }, [&](milliseconds d) { now_ += d; }});
    return harvest([&](const std::string& url) { return polite.fetch(url); },
                   rules_, first, last);
  }
  std::string ahead(int64_t first, int64_t last, int parallel, int retries = 0,
                    size_t budget = AheadMemoryBudget) {
    FakeSite copy = site_;
    engine_ = std::make_unique<FakeEngine>(copy, now_, cap_);
    engine_->slow = slow_;
    engine_->roundTrip = roundTrip_;
    // The command line names no last page for an open-ended run.
    std::optional<int64_t> lastPage;
    if (!rules_.endAtMissingPage) {
      lastPage = last;
    }
    FetchAhead ahead(
        *engine_, aheadSite(rules_), first, lastPage,
        AheadSettings{parallel, {retries, milliseconds(10), {}}, {}, budget},
        quiet_, 1, TimeSource{[&] { return now_; }, {}});
    return harvest(
        [&](const std::string& url) {
          FetchResult got = ahead.fetch(url);
          engine_->taken(got);
          return got;
        },
        rules_, first, last);
  }

  FakeSite site_;
  HarvestRules rules_ = commandLineRules(kRoot, false);
  Quiet quiet_;
  Pacer::Clock::time_point now_{};
  size_t cap_ = size_t{1} << 20;  // the client's cap on a body
  std::map<std::string, int> slow_;
  milliseconds roundTrip_{0};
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

// Former bug: a listing page without books left the addresses of the
// pages planned before it empty (libstdc++'s deque moves elements onto
// themselves when an empty range is inserted), and the worker had them
// fetched again on their own.
TEST_F(FetchAheadTest, ListingPagesWithoutBooksAreFetchedOnce) {
  for (int page = 1; page <= 6; ++page) {
    site_.listing(
        page, page % 2 == 0 ? std::vector<int>{} : std::vector<int>{page * 10});
    site_.book(page * 10, "书" + std::to_string(page * 10) + "》");
  }
  std::string want = sequential(1, 6);
  EXPECT_EQ(ahead(1, 6, 4), want);
  std::map<std::string, int> sent;
  for (const std::string& url : engine_->started) {
    ++sent[url];
  }
  for (const auto& [url, times] : sent) {
    EXPECT_EQ(times, 1) << url;
  }
  EXPECT_EQ(sent.size(), 9u);  // six listing pages, three books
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
  EXPECT_NE(want.find("T9"), std::string::npos);
}

// An open-ended run learns of each listing page only from the one before,
// so the next one goes out first.
TEST_F(FetchAheadTest, NextListingPageGoesOutBeforeTheBooksOfThePageBefore) {
  rules_ = commandLineRules(kRoot, true);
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
  std::string want = sequential(1, 100);
  EXPECT_EQ(ahead(1, 100, 4), want);
  // Page 3 is the 404 that ends it; nothing after it is asked for.
  const std::vector<std::string>& started = engine_->started;
  EXPECT_EQ(std::count(started.begin(), started.end(), kRoot + "/page/3"), 1);
  EXPECT_EQ(started.size(), 5u);  // three listing pages, two books
}

// A page robots.txt disallows is never sent, ahead or not: the worker
// passes a disallowed book by and goes on with the next one, and passes a
// disallowed listing page by, which lets the next be planned as its answer
// would have; what is harvested is what one request at a time harvests.
TEST_F(FetchAheadTest, PagesRobotsDisallowsAreNeverSent) {
  for (int page = 1; page <= 5; ++page) {
    std::vector<int> ids;
    // One book on page 1: a flight fuller than two comes after page 2.
    for (int n = 0; n < (page == 1 ? 1 : 3); ++n) {
      ids.push_back(page * 10 + n);
      site_.book(page * 10 + n, "书" + std::to_string(page * 10 + n) + "》");
    }
    site_.listing(page, ids);
  }
  const std::string robots =
      "User-agent: *\nDisallow: /page/2$\n"
      "Disallow: /wp-content/plugins/ordown/down.php?id=31\n"
      "Disallow: /*id=4\n";
  for (bool openEnded : {false, true}) {
    rules_ = commandLineRules(kRoot, openEnded);
    rules_.robots = parseRobots(robots, "booklist");
    const int64_t last = openEnded ? 100 : 5;  // open-ended: page 6 is a 404
    std::string want = sequential(1, last);
    EXPECT_NE(
        want.find("listing 2 robots.txt of " + kRoot + " disallows /page/2\n"),
        std::string::npos);
    EXPECT_NE(want.find("download 31 robots.txt of " + kRoot +
                        " disallows /wp-content/plugins/ordown/"
                        "down.php?id=31\n"),
              std::string::npos);
    EXPECT_NE(want.find("书32》"), std::string::npos);  // after 31
    EXPECT_NE(want.find("书50》"), std::string::npos);  // after page 4
    for (int parallel : {1, 2, 4, 8}) {
      EXPECT_EQ(ahead(1, last, parallel), want) << parallel << openEnded;
      std::set<std::string> sent;
      for (const std::string& url : engine_->started) {
        EXPECT_TRUE(robotsRefusal(rules_, url).ok()) << url;
        EXPECT_TRUE(sent.insert(url).second) << "twice: " << url;
      }
      // Pages 1, 3, 4 and 5 and their six books allowed, and the end of an
      // open-ended run.
      EXPECT_EQ(sent.size(), openEnded ? 11u : 10u) << parallel;
      // Passing page 2 by planned page 3: what follows still goes ahead.
      EXPECT_GE(engine_->mostInFlight, std::min<size_t>(parallel, 3))
          << parallel << openEnded;
    }
  }
}

// Every request takes one round trip. Once the first listing page is in,
// N requests stay in flight across page boundaries until fewer than N are
// left to send, so the harvest takes the round trips that N in flight need.
// Without a last page each listing page that shows it is not the end lets
// the next one go, and none goes past the one that ends the catalogue.
TEST_F(FetchAheadTest, WindowStaysFullAcrossPages) {
  constexpr int Pages = 6;
  constexpr int Books = 10;
  constexpr int Parallel = 8;
  for (int page = 1; page <= Pages; ++page) {
    std::vector<int> ids;
    for (int n = 0; n < Books; ++n) {
      ids.push_back(page * 100 + n);
      site_.book(page * 100 + n, "书" + std::to_string(page * 100 + n) + "》");
    }
    site_.listing(page, ids);
  }
  roundTrip_ = milliseconds(100);
  for (bool openEnded : {false, true}) {
    const char* name = openEnded ? "open-ended" : "last page known";
    rules_ = commandLineRules(kRoot, openEnded);
    const int64_t last = openEnded ? 1000 : Pages;
    // An open-ended run asks for page 7 too: the 404 that ends it.
    const size_t requests = Pages * (Books + 1) + (openEnded ? 1 : 0);
    std::string want = sequential(1, last);
    const Pacer::Clock::time_point start = now_;
    EXPECT_EQ(ahead(1, last, Parallel), want) << name;
    EXPECT_EQ(engine_->started.size(), requests) << name;
    EXPECT_EQ(std::count(engine_->started.begin(), engine_->started.end(),
                         kRoot + "/page/8"),
              0)
        << name;
    // The flight at each round trip (every request starts at a round trip's
    // end): with the last page known, every listing page in the first;
    // without it, page 1 alone. Then full until the last requests are under
    // way.
    const std::vector<size_t>& flights = engine_->flights;
    ASSERT_FALSE(flights.empty()) << name;
    EXPECT_EQ(flights.front(), openEnded ? 1u : size_t{Pages}) << name;
    size_t sent = flights.front();
    for (size_t i = 1; i < flights.size(); ++i) {
      if (sent + Parallel > requests) {
        break;
      }
      EXPECT_EQ(flights[i], static_cast<size_t>(Parallel))
          << name << ", round trip " << i;
      sent += flights[i];
    }
    const auto roundTrips = (now_ - start) / roundTrip_;
    EXPECT_LE(roundTrips,
              static_cast<long>((requests + Parallel - 1) / Parallel +
                                (openEnded ? 1 : 0)))
        << name;
  }
}

// Pages of every size against a small budget: what the fetches ahead and
// the answers kept hold never passes the budget plus one body at the cap,
// and the harvest always comes through, the same as one at a time.
TEST_F(FetchAheadTest, BudgetBoundsWhatIsHeldAheadWhateverThePagesWeigh) {
  constexpr size_t KiB = 1024;
  struct Case {
    const char* name;
    int parallel;
    size_t budget;
    size_t listingPadding;
    size_t bookPadding;
    bool pauses;        // pages outweigh an allowance, so fetches must pause
    size_t mostFlying;  // in flight at most; 0: not checked
  } cases[] = {
      {"ordinary pages", 8, AheadMemoryBudget, 0, 0, false, 8},
      {"heavy download pages", 8, 64 * KiB, 0, 200 * KiB, true, 0},
      {"download pages past the cap", 8, 64 * KiB, 0, 3 * cap_, true, 0},
      // The first flight takes the listing pages, which pause at their
      // allowance; once one has shown them heavier, the rest go only when
      // asked for, and their books one at a time.
      {"heavy listing pages", 4, 64 * KiB, 300 * KiB, 100 * KiB, true, 4},
      {"no budget at all", 4, 0, 10 * KiB, 10 * KiB, false, 1},
      {"heavy download pages, two in flight", 2, 64 * KiB, 0, 100 * KiB, true,
       0},
  };
  for (const Case& c : cases) {
    site_ = FakeSite();
    for (int page = 1; page <= 4; ++page) {
      std::vector<int> ids;
      for (int n = 0; n < 6; ++n) {
        int id = page * 10 + n;
        ids.push_back(id);
        site_.book(id, "书" + std::to_string(id) + "》", c.bookPadding);
      }
      site_.listing(page, ids, c.listingPadding);
    }
    std::string want = sequential(1, 4);
    EXPECT_EQ(ahead(1, 4, c.parallel, 0, c.budget), want) << c.name;
    EXPECT_LE(engine_->mostHeld, c.budget + cap_) << c.name;
    EXPECT_EQ(engine_->pausedWaits > 0, c.pauses) << c.name;
    if (c.mostFlying != 0) {
      EXPECT_EQ(engine_->mostInFlight, c.mostFlying) << c.name;
    }
  }
}

// The answer the worker waits for goes out even when every request in
// flight is a fetch ahead paused at its allowance: here book 2 is tried
// again while books 3 and 4, too heavy for theirs, hold both places, and
// would hold them for ever.
TEST_F(FetchAheadTest, PausedFetchesAheadMakeWayForTheAnswerAwaited) {
  site_.listing(1, {1, 2, 3, 4, 5});
  for (int id = 1; id <= 5; ++id) {
    site_.book(id, "T" + std::to_string(id), id >= 3 ? 100 * 1024 : 0);
  }
  FetchResult broken;
  broken.status = 500;  // tried again at once: no slow-down holds 3 and 4
  const std::string two = FakeSite::bookUrl(2);
  site_.answers[two].insert(site_.answers[two].begin(), broken);
  std::string want = sequential(1, 1, 1);
  EXPECT_NE(want.find("T5"), std::string::npos);
  EXPECT_EQ(ahead(1, 1, 2, 1, 64 * 1024), want);
  EXPECT_GT(engine_->pausedWaits, 0);
}

// A failed download page ends its listing page: the fetches ahead for the
// rest of the page are cancelled when the failure comes in, not when the
// worker gets there, and nothing more of that page goes out.
TEST_F(FetchAheadTest, FailedDownloadPageCancelsTheRestOfItsPageAtOnce) {
  std::vector<int> ids;
  for (int id = 1; id <= 8; ++id) {
    ids.push_back(id);
    site_.book(id, "T" + std::to_string(id));
  }
  site_.listing(1, ids);
  site_.listing(2, {9});
  site_.book(9, "T9");
  site_.set(FakeSite::bookUrl(2), "", 500);
  slow_[FakeSite::bookUrl(1)] = 40;  // the worker waits for book 1 long
  slow_[FakeSite::bookUrl(3)] = 20;
  std::string want = sequential(1, 2);
  EXPECT_EQ(ahead(1, 2, 4), want);
  const std::vector<std::string>& events = engine_->events;
  auto at = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  const auto failed = at("finish " + FakeSite::bookUrl(2));
  const auto bookOne = at("finish " + FakeSite::bookUrl(1));
  ASSERT_LT(failed, bookOne);
  int abandoned = 0;
  for (int id = 3; id <= 8; ++id) {
    const std::string url = FakeSite::bookUrl(id);
    EXPECT_EQ(std::find(events.begin() + failed, events.end(), "start " + url),
              events.end())
        << url;
    // Under way when book 2 failed: cancelled before book 1 came.
    if (at("start " + url) < failed && at("finish " + url) > failed) {
      ++abandoned;
      EXPECT_LT(at("cancel " + url), bookOne) << url;
    }
  }
  EXPECT_GT(abandoned, 0);  // book 3 at least, which is slow
  EXPECT_NE(want.find("T9"), std::string::npos);
}

// With requests ahead the retry line states the wait that comes, too: the
// 503 slows the pace to 1 s, and no other start takes the resend's turn.
TEST_F(FetchAheadTest, RetryLineStatesTheWaitBeforeTheResend) {
  std::vector<int> ids;
  for (int id = 1; id <= 8; ++id) {
    ids.push_back(id);
    site_.book(id, "T" + std::to_string(id));
  }
  site_.listing(1, ids);
  const std::string two = FakeSite::bookUrl(2);
  FetchResult busy;
  busy.status = 503;
  site_.answers[two].insert(site_.answers[two].begin(), busy);
  std::string want = sequential(1, 1, 1);
  quiet_.retryWaits.clear();
  EXPECT_EQ(ahead(1, 1, 4, 1), want);
  ASSERT_EQ(quiet_.retryWaits.size(), 1u);
  // The pace's second, counted from the last start, not the 10 ms backoff.
  EXPECT_GT(quiet_.retryWaits[0], milliseconds(900));
  EXPECT_LE(quiet_.retryWaits[0], milliseconds(1000));
  const std::vector<std::string>& events = engine_->events;
  auto failed = std::find(events.begin(), events.end(), "finish " + two);
  auto resent = std::find(failed, events.end(), "start " + two);
  ASSERT_NE(resent, events.end());
  const auto waited = engine_->times[resent - events.begin()] -
                      engine_->times[failed - events.begin()];
  EXPECT_GE(waited, quiet_.retryWaits[0]);
  EXPECT_LE(waited, quiet_.retryWaits[0] + milliseconds(5));  // one poll
  // The start after the 503 is the resend.
  EXPECT_EQ(std::find_if(
                failed, resent,
                [](const std::string& e) { return e.starts_with("start "); }),
            resent);
}

}  // namespace
