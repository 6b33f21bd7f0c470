#ifndef BOOKLIST_SRC_FETCH_FETCH_AHEAD_H_
#define BOOKLIST_SRC_FETCH_FETCH_AHEAD_H_

// Fetching ahead of the harvest: while the worker reads one page, the pages
// it will ask for next are already under way, up to N at once, and each
// answer is handed over in the order the worker asks for them.
//
//   FetchAhead ahead(engine, site, first, last, settings, observer, seed);
//   FetchResult page = ahead.fetch(site.listingUrl(first));  // in order
//
// The order the worker asks in is known in advance: listing page p, the
// download pages of its books (read from its answer by the harvest's own
// reading, which `site` hands in), then listing page p + 1. The flight is kept
// full across pages: listing pages go out ahead of the download pages known
// while those are few, so that more are known before the flight drains. With a
// last page the listing pages are known in advance, and the first flight
// takes as many of them as it holds; without one, each page that shows it is
// not the end lets the next go, and nothing is planned past one that ends the
// catalogue.
// Nothing goes ahead before the worker asks for the first listing page: an
// address it asks for before that (robots.txt) is fetched alone.
// An address the site's robots.txt disallows is never sent: the worker
// passes it by without asking, and a listing page passed by lets the next
// one be planned, as its answer would have.
// Pace, retries and the slow-down after 429 and 503 are PoliteFetcher's
// (Politeness), per request; a slow-down also halves the number in flight.
// A download page that failed ends its listing page for the worker: the
// fetches ahead for the rest of that page are cancelled as soon as the
// failure is known.
//
// Memory: the bodies of the fetches under way and of the answers kept for
// the worker, all but the one it waits for, share one budget. That answer
// may always grow to the client's cap on a body, so the harvest always
// moves on; any other fetch pauses at its allowance, which grows while the
// budget has room, and no fetch starts while it has none. So the answers
// held stay within the budget plus one body, beside what the worker holds
// as it would one request at a time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fetch/pacer.h"
#include "fetch/polite_fetcher.h"
#include "fetch/retry_policy.h"
#include "http/fetch_result.h"
#include "http/transfer_engine.h"

// The default memory budget of the fetches ahead: room for hundreds of
// ordinary pages, and small beside the cap on one body.
inline constexpr size_t AheadMemoryBudget = size_t{32} << 20;

// What a listing page's answer leads to: the download pages the worker
// will ask for after it, in order, and whether the catalogue ends there.
struct ListingPlan {
  std::vector<std::string> downloads;
  bool catalogueEnds = false;
};

// What fetching ahead knows of the site, from the harvest: the same
// addresses and the same reading of a listing page as the worker's, so
// that what is fetched ahead is what the worker will ask for.
struct AheadSite {
  // The address of listing page `page`.
  std::function<std::string(int64_t page)> listingUrl;
  // True for an answer that the worker takes as a failure, not a page.
  std::function<bool(const std::string& url, const FetchResult& answer)>
      isFailure;
  // What the answer of the listing page at `url` leads to.
  std::function<ListingPlan(const std::string& url, const FetchResult& answer)>
      afterListing;
  // False for an address the worker will not ask for, as robots.txt
  // disallows it: it is not sent ahead. Null: every address may be.
  std::function<bool(const std::string& url)> mayFetch;
};

struct AheadSettings {
  int parallel = 1;  // requests in flight at most
  RetrySettings retry;
  PaceSettings pace;
  // Decoded bytes that the answers ahead of the worker's next may hold.
  size_t memoryBudget = AheadMemoryBudget;
};

class FetchAhead {
 public:
  // Plans listing pages from `first` to `last` (or on to the catalogue's
  // end). `engine` and `observer` must outlive the object.
  FetchAhead(TransferEngine& engine, AheadSite site, int64_t first,
             std::optional<int64_t> last, AheadSettings settings,
             FetchObserver& observer, uint64_t seed,
             TimeSource time = TimeSource::real());
  ~FetchAhead();
  FetchAhead(const FetchAhead&) = delete;
  FetchAhead& operator=(const FetchAhead&) = delete;

  // The answer for `url`, after any retries: the next one planned, or, for
  // an address that was not planned, a fetch of its own.
  FetchResult fetch(const std::string& url);

  // The pace every request keeps to.
  Pacer& pacer() { return politeness_.pacer(); }

 private:
  using Clock = Pacer::Clock;
  struct Slot;

  bool mayFetch(const std::string& url) const;
  void passRefused(const std::string& url);
  void dropUntil(const std::string& url);
  void drop(size_t index);
  void dispatch();
  static bool due(const Slot& slot, Clock::time_point now);
  bool send(Slot& slot, bool head, Clock::time_point now);
  void favourHead();
  void growPaused();
  bool evictForHead();
  size_t firstAllowance() const;
  bool isFailure(const std::string& url, const FetchResult& result) const;
  void dropRestOfPage(size_t index);
  // Takes in the transfers that end within `wait`.
  void takeIn(std::chrono::milliseconds wait);
  void absorb(TransferEngine::Finished finished);
  void judge(Slot& slot, FetchResult result);
  void planAfterListing(size_t index);
  void planListing(int64_t page);
  size_t survey();
  std::chrono::milliseconds untilNextEvent() const;
  void adjustParallel(bool throttled);

  TransferEngine& engine_;
  const AheadSite site_;
  std::optional<int64_t> last_;
  AheadSettings settings_;
  TimeSource time_;
  Politeness politeness_;
  std::deque<Slot> plan_;
  uint64_t nextId_ = 1;
  int inFlight_ = 0;
  int limit_;                   // in flight at most now: halved on throttle
  int slowSteps_ = 0;           // halvings of the limit in force
  int successes_ = 0;           // answers since the last throttle or step back
  int64_t plannedThrough_ = 0;  // the last listing page in the plan
  std::optional<Clock::time_point> paceReady_;  // when the pace lets one go
  std::optional<Clock::time_point> retryAt_;    // the first retry due
  // The bytes the budget holds: the allowances of the fetches under way
  // and the bodies of the answers kept, but for the one the worker waits
  // for; counted by survey() and kept up by dispatch's sends.
  size_t held_ = 0;
  std::vector<size_t> aheadInFlight_;  // their places in the plan
  bool headAsked_ = false;  // the worker waits for the first of the plan
  // The worker has asked for an address of the plan: what it asks for
  // before (robots.txt) may change what goes ahead and at what pace, so
  // until then nothing does.
  bool goingAhead_ = false;
  // The last listing page fitted a share; before the first, whether the
  // last page is known.
  bool lightListings_ = false;
};

#endif  // BOOKLIST_SRC_FETCH_FETCH_AHEAD_H_
