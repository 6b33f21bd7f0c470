#ifndef BOOKLIST_SRC_FETCH_FETCH_AHEAD_H_
#define BOOKLIST_SRC_FETCH_FETCH_AHEAD_H_

// Fetching ahead of the harvest: while the worker reads one page, the pages
// it will ask for next are already under way, up to N at once, and each
// answer is handed over in the order the worker asks for them.
//
//   FetchAhead ahead(engine, rules, first, last, settings, observer, seed);
//   FetchResult page = ahead.fetch(listingUrl(rules, first));  // in order
//
// The order the worker asks in is known in advance: listing page p, the
// download pages of its books (read from its body with the same rules as
// the worker), then listing page p + 1. Listing page p + 1 goes out as soon
// as p has come, ahead of p's download pages, so that its books are known
// before p's are all under way and the flight does not drain between pages.
// Pace, retries and the slow-down after 429 and 503 are PoliteFetcher's
// (Politeness), per request; a slow-down also halves the number in flight.
// When the worker leaves a page early (its download page failed), whatever
// was fetched ahead for the rest of that page is dropped.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "fetch/pacer.h"
#include "fetch/polite_fetcher.h"
#include "fetch/retry_policy.h"
#include "harvest/page_worker.h"
#include "http/transfer_engine.h"

struct AheadSettings {
  int parallel = 1;  // requests in flight at most
  RetrySettings retry;
  PaceSettings pace;
};

class FetchAhead {
 public:
  // Plans listing pages from `first` to `last` (or on to the catalogue's
  // end). `engine`, `rules` and `observer` must outlive the object.
  FetchAhead(TransferEngine& engine, const HarvestRules& rules, int64_t first,
             std::optional<int64_t> last, AheadSettings settings,
             FetchObserver& observer, uint64_t seed,
             TimeSource time = TimeSource::real());
  ~FetchAhead();
  FetchAhead(const FetchAhead&) = delete;
  FetchAhead& operator=(const FetchAhead&) = delete;

  // The answer for `url`, after any retries: the next one planned, or, for
  // an address that was not planned, a fetch of its own.
  FetchResult fetch(const std::string& url);

 private:
  using Clock = Pacer::Clock;
  struct Slot;

  void dropUntil(const std::string& url);
  void dispatch();
  bool send(Slot& slot, Clock::time_point now);
  void absorb(TransferEngine::Finished finished);
  void judge(Slot& slot, FetchResult result);
  void planAfterListing(size_t index);
  std::chrono::milliseconds untilNextEvent() const;
  void adjustParallel(bool throttled);

  TransferEngine& engine_;
  const HarvestRules& rules_;
  std::optional<int64_t> last_;
  AheadSettings settings_;
  TimeSource time_;
  Politeness politeness_;
  std::deque<Slot> plan_;
  uint64_t nextId_ = 1;
  int inFlight_ = 0;
  int limit_;          // in flight at most now: halved on throttle
  int slowSteps_ = 0;  // halvings of the limit in force
  int successes_ = 0;  // answers since the last throttle or step back
  // Finished answers kept for the worker at most, beyond those in flight
  // and the next listing page.
  size_t maxWaiting_;
  std::optional<Clock::time_point> paceReady_;  // when the pace lets one go
};

#endif  // BOOKLIST_SRC_FETCH_FETCH_AHEAD_H_
