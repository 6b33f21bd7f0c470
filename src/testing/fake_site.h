#ifndef BOOKLIST_SRC_TESTING_FAKE_SITE_H_
#define BOOKLIST_SRC_TESTING_FAKE_SITE_H_

// A catalogue site in memory and a transfer engine that serves it, for the
// tests of fetching ahead: answers come a round trip after their start, in
// shuffled order when asked, with failures and slow pages on request, and
// the engine counts what is in flight and what the bodies held.
//
//   FakeSite site;
//   site.listing(1, {11, 12});
//   site.book(11, "书11》");
//   FakeEngine engine(site, now, cap);
//   FetchAhead ahead(engine, aheadSite(rules), 1, 1, settings, quiet, 1, ...);

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fetch/fetch_ahead.h"
#include "fetch/polite_fetcher.h"
#include "harvest/page_worker.h"
#include "harvest/site_rules.h"
#include "http/transfer_engine.h"

namespace fake_site {

using std::chrono::milliseconds;

inline const std::string kRoot = "https://site.example";

// Keeps the waits told for retries.
struct Quiet : FetchObserver {
  std::vector<milliseconds> retryWaits;
  void request(const std::string&, long, const Error&, milliseconds) override {}
  void retry(const std::string&, std::string_view, int, milliseconds wait,
             WaitCause) override {
    retryWaits.push_back(wait);
  }
  void pace(milliseconds) override {}
};

// A site: listing pages and download pages, with failures on request.
struct FakeSite {
  std::map<std::string, std::vector<FetchResult>> answers;  // used in turn
  std::map<std::string, int> served;

  void listing(int64_t page, std::vector<int> ids, size_t padding = 0) {
    std::string body(padding, ' ');
    for (int id : ids) {
      body += R"(class="greatwp-fp04-post-title"><a href=")" + kRoot + "/" +
              std::to_string(id) + R"(.html" rel="bookmark">)";
    }
    set(kRoot + "/page/" + std::to_string(page), body);
  }
  void book(int id, std::string title, size_t padding = 0) {
    set(bookUrl(id), R"(.html">《)" + title +
                         R"(</a></h2><a class="ordown-button" href="L)" +
                         std::to_string(id) +
                         R"(" target="_blank">城通网盘</a>)" +
                         std::string(padding, ' '));
  }
  static std::string bookUrl(int id) {
    return kRoot +
           "/wp-content/plugins/ordown/down.php?id=" + std::to_string(id);
  }
  void set(const std::string& url, std::string body, long status = 200) {
    FetchResult r;
    r.body = std::move(body);
    r.status = status;
    answers[url] = {r};
  }
  // What the HTTP client makes of the answer: a body past `cap` fails.
  FetchResult get(const std::string& url, size_t cap) {
    FetchResult r = get(url);
    if (r.body.size() > cap) {
      r.body.resize(cap);
      r.err = Error("response body larger than the cap");
    }
    return r;
  }
  FetchResult get(const std::string& url) {
    auto it = answers.find(url);
    int n = served[url]++;
    if (it == answers.end()) {
      FetchResult r;
      r.status = 404;
      return r;
    }
    return it->second[std::min<size_t>(n, it->second.size() - 1)];
  }
};

// Answers the transfers in flight in a shuffled order, some time later.
// A body arrives at once up to the fetch's allowance; one larger than that
// pauses there, and one larger than `cap` fails at the cap, as the HTTP
// client's do. `slow` transfers take that many waits more.
class FakeEngine : public TransferEngine {
 public:
  FakeEngine(FakeSite& site, Pacer::Clock::time_point& now, size_t cap)
      : site_(site), now_(now), cap_(cap) {}
  void start(uint64_t id, const std::string& url, size_t allowed) override {
    Flying& f = flying_[id];
    f.url = url;
    f.startedAt = now_;
    f.answer = site_.get(url);  // the cap is the engine's own, below
    f.allowed = allowed;
    auto slow = this->slow.find(url);
    f.waits = slow == this->slow.end() ? 0 : slow->second;
    started.push_back(url);
    note("start " + url);
    mostInFlight = std::max(mostInFlight, flying_.size());
    log.push_back(flying_.size());
    measure();
  }
  void allow(uint64_t id, size_t allowed) override {
    auto it = flying_.find(id);
    if (it != flying_.end()) {
      it->second.allowed = std::max(it->second.allowed, allowed);
      measure();
    }
  }
  bool paused(uint64_t id) const override {
    auto it = flying_.find(id);
    return it != flying_.end() && it->second.isPaused(cap_);
  }
  void cancel(uint64_t id) override {
    auto it = flying_.find(id);
    if (it != flying_.end()) {
      note("cancel " + it->second.url);
      flying_.erase(it);
      cancelled.push_back(id);
    }
  }
  std::vector<Finished> wait(milliseconds timeout) override {
    if (roundTrip.count() > 0) {
      return waitRoundTrip(timeout);
    }
    now_ += std::min(timeout, milliseconds(5));
    std::vector<Finished> done;
    if (++waits_ > 100000) {
      // The harvest waits for ever: every fetch fails, and the test with it.
      ADD_FAILURE() << "no progress";
      for (auto& [id, f] : flying_) {
        FetchResult stuck;
        stuck.err = Error("no progress");
        done.push_back({id, std::move(stuck)});
      }
      flying_.clear();
      return done;
    }
    // The newest of the transfers that can end ends first, then every
    // third one.
    int n = 0;
    for (auto it = flying_.rbegin(); it != flying_.rend();) {
      Flying& f = it->second;
      if (f.isPaused(cap_)) {
        ++pausedWaits;
        ++it;
        continue;
      }
      if (f.waits > 0) {
        --f.waits;
        ++it;
        continue;
      }
      if (n++ % 3 != 0) {
        ++it;
        continue;
      }
      FetchResult result = std::move(f.answer);
      if (result.body.size() > cap_) {
        result.body.resize(cap_);
        result.err = Error("response body larger than the cap");
      }
      if (result.status == 429) {
        log.push_back(0);  // marks the throttle among the starts
      }
      note("finish " + f.url);
      handedOver += result.body.size();
      done.push_back({it->first, std::move(result)});
      it = decltype(it)(flying_.erase(std::next(it).base()));
    }
    measure();
    return done;
  }

  // Every transfer ends exactly one round trip after it started, in the
  // order they started; the clock moves on to the next end.
  std::vector<Finished> waitRoundTrip(milliseconds timeout) {
    Pacer::Clock::time_point until = now_ + timeout;
    for (const auto& [id, f] : flying_) {
      until = std::min(until, f.startedAt + roundTrip);
    }
    if (until > now_) {
      flights.push_back(flying_.size());  // a round trip ends
    }
    now_ = std::max(now_, until);
    std::vector<Finished> done;
    for (auto it = flying_.begin(); it != flying_.end();) {
      if (it->second.startedAt + roundTrip > now_) {
        ++it;
        continue;
      }
      note("finish " + it->second.url);
      done.push_back({it->first, std::move(it->second.answer)});
      it = flying_.erase(it);
    }
    return done;
  }

  // The worker took an answer: its bytes are no longer held ahead.
  void taken(const FetchResult& result) { takenBytes += result.body.size(); }

  std::map<std::string, int> slow;
  milliseconds roundTrip{0};    // when set, transfers end as waitRoundTrip says
  std::vector<size_t> flights;  // in flight at the end of each round trip
  std::vector<std::string> started;
  std::vector<std::string> events;  // "start", "finish", "cancel" and url
  std::vector<Pacer::Clock::time_point> times;  // of each event
  std::vector<uint64_t> cancelled;
  size_t mostInFlight = 0;
  std::vector<size_t> log;  // in flight at each start; 0 for a throttle
  // Bytes held by the transfers under way and by the answers handed over
  // and not yet taken by the worker, at most; exact while nothing fetched
  // is dropped unread.
  size_t mostHeld = 0;
  size_t handedOver = 0;
  size_t takenBytes = 0;
  int pausedWaits = 0;  // a transfer sat paused through a wait

 private:
  struct Flying {
    std::string url;
    FetchResult answer;
    Pacer::Clock::time_point startedAt;
    size_t allowed = 0;
    int waits = 0;
    size_t held(size_t cap) const {
      return std::min({answer.body.size(), cap, allowed});
    }
    bool isPaused(size_t cap) const {
      return allowed < std::min(answer.body.size(), cap);
    }
  };
  void note(std::string event) {
    events.push_back(std::move(event));
    times.push_back(now_);
  }
  void measure() {
    size_t held = handedOver - takenBytes;
    for (const auto& [id, f] : flying_) {
      held += f.held(cap_);
    }
    mostHeld = std::max(mostHeld, held);
  }

  FakeSite& site_;
  Pacer::Clock::time_point& now_;
  size_t cap_;
  std::map<uint64_t, Flying> flying_;
  int waits_ = 0;
};

// Collects what a harvest yields, as text: records and books without
// record as they come, failures as the page's harvest names them.
struct Collect : RecordHook {
  std::string out;
  bool record(const BookRecord& rec) override {
    out += std::to_string(rec.number) + " " + std::string(rec.title) + " " +
           std::string(rec.link) + "\n";
    return true;
  }
  void bookRead(int64_t, const HarvestedBook& book) override {
    if (book.records.empty()) {
      out += "none " + book.bookID + "\n";
    }
  }
  void pageHarvested(const PageHarvest& harvest) {
    for (const PageFailure& failure : harvest.failures) {
      switch (failure.kind) {
        case PageFailure::kListing:
          out += "listing " + std::to_string(harvest.page) + " " +
                 failure.err.text() + "\n";
          break;
        case PageFailure::kDownload:
          out += "download " + failure.bookID + " " + failure.err.text() + "\n";
          break;
        case PageFailure::kNumbersRunOut:
          out += "out of numbers " + failure.bookID + "\n";
          break;
      }
    }
  }
};

inline std::string harvest(const FetchFunction& fetch,
                           const HarvestRules& rules, int64_t first,
                           int64_t last) {
  Collect hook;
  int64_t count = 0;
  for (int64_t page = first; page <= last; ++page) {
    hook.out += "begin " + std::to_string(page) + "\n";
    PageHarvest got = harvestPage(page, rules, fetch, {}, hook, count);
    hook.pageHarvested(got);
    if (got.outcome == PageOutcome::kEndOfCatalogue) {
      break;
    }
  }
  return hook.out;
}

struct Compared {
  std::string sequential;
  std::string ahead;
  FakeEngine* engine;
};

}  // namespace fake_site

#endif  // BOOKLIST_SRC_TESTING_FAKE_SITE_H_
