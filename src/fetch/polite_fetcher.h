#ifndef BOOKLIST_SRC_FETCH_POLITE_FETCHER_H_
#define BOOKLIST_SRC_FETCH_POLITE_FETCHER_H_

// The command line's way to fetch a page: requests paced, transient
// failures tried again after a growing wait, and the pace slowed down while
// the site answers 429 or 503.
//
//   PoliteFetcher fetcher(raw, retry, pace, observer, seed);
//   FetchResult got = fetcher.fetch(url);   // after any retries

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "fetch/pacer.h"
#include "fetch/retry_policy.h"
#include "http/page_fetcher.h"

// Told what the fetcher does, for the user to see.
class FetchObserver {
 public:
  virtual ~FetchObserver() = default;
  // A request ended: with a status, or with `err`.
  virtual void request(const std::string& url, long status, const Error& err,
                       std::chrono::milliseconds took) = 0;
  // What sets the wait before a retry: the growing backoff, the site's own
  // Retry-After, or the slowed pace's next start, whichever is longest.
  enum class WaitCause { kBackoff, kRetryAfter, kPace };
  // Try `attempt` + 1 of `url` follows after `wait`, because of `why`.
  virtual void retry(const std::string& url, std::string_view why, int attempt,
                     std::chrono::milliseconds wait, WaitCause cause) = 0;
  // The pace between requests is now `interval`.
  virtual void pace(std::chrono::milliseconds interval) = 0;
};

// The clock the fetcher reads and the sleep it waits with; the real ones
// unless a test hands in its own.
struct TimeSource {
  std::function<Pacer::Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static TimeSource real();
};

// What an answer means for the requests that follow, alike for one request
// at a time and for several: the user is told of it, the pace slows down
// after 429 and 503 and comes back after other answers, and a transient
// failure (one the fetcher marks transient, or status 408, 429, 500, 502,
// 503 or 504) is tried again after a growing wait while retries are left.
class Politeness {
 public:
  // `seed` seeds the random draws of waits and jitter.
  Politeness(RetrySettings retry, PaceSettings pace, FetchObserver& observer,
             uint64_t seed);

  struct Verdict {
    bool throttled = false;  // a 429 or 503: the site asks for less
    // Send the request again after this wait; none when the answer stands.
    // It is the backoff, or the pace's wait for the next start when that is
    // longer, so the observer is told the wait that really comes.
    std::optional<std::chrono::milliseconds> retryIn;
  };
  // Judges `got`, the answer to send number `attempt` of `url`, which took
  // `took` and came in at `now`.
  Verdict judge(const std::string& url, const FetchResult& got, int attempt,
                std::chrono::milliseconds took, Pacer::Clock::time_point now);

  // The pace every start of a request keeps to.
  Pacer& pacer() { return pacer_; }

 private:
  RetrySettings retry_;
  Pacer pacer_;
  FetchObserver& observer_;
  std::mt19937_64 random_;
};

class PoliteFetcher {
 public:
  using RawFetch = std::function<FetchResult(const std::string& url)>;

  // `raw` sends one request (following redirects). `seed` seeds the random
  // draws of waits and jitter.
  PoliteFetcher(RawFetch raw, RetrySettings retry, PaceSettings pace,
                FetchObserver& observer, uint64_t seed,
                TimeSource time = TimeSource::real());

  // Fetches `url`, sending it again on a transient failure as long as
  // retries are left (see Politeness); returns the last answer.
  FetchResult fetch(const std::string& url);

  // The pace every request keeps to.
  Pacer& pacer() { return politeness_.pacer(); }

 private:
  RawFetch raw_;
  Politeness politeness_;
  TimeSource time_;
};

#endif  // BOOKLIST_SRC_FETCH_POLITE_FETCHER_H_
