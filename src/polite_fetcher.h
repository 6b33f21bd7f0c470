#ifndef BOOKLIST_SRC_POLITE_FETCHER_H_
#define BOOKLIST_SRC_POLITE_FETCHER_H_

// The command line's way to fetch a page: requests paced, transient
// failures tried again after a growing wait, and the pace slowed down while
// the site answers 429 or 503.
//
//   PoliteFetcher fetcher(raw, retry, pace, observer, seed);
//   FetchResult got = fetcher.fetch(url);   // after any retries

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "pacer.h"
#include "page_fetcher.h"
#include "retry_policy.h"

// Told what the fetcher does, for the user to see.
class FetchObserver {
 public:
  virtual ~FetchObserver() = default;
  // A request ended: with a status, or with `err`.
  virtual void request(const std::string& url, long status, const Error& err,
                       std::chrono::milliseconds took) = 0;
  // Try `attempt` + 1 of `url` follows after `wait`, because of `why`.
  virtual void retry(const std::string& url, std::string_view why, int attempt,
                     std::chrono::milliseconds wait) = 0;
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

class PoliteFetcher {
 public:
  using RawFetch = std::function<FetchResult(const std::string& url)>;

  // `raw` sends one request (following redirects). `seed` seeds the random
  // draws of waits and jitter.
  PoliteFetcher(RawFetch raw, RetrySettings retry, PaceSettings pace,
                FetchObserver& observer, uint64_t seed,
                TimeSource time = TimeSource::real());

  // Fetches `url`, sending it again on a transient failure (a failure the
  // fetcher marks transient, or status 408, 429, 500, 502, 503 or 504) as
  // long as retries are left; returns the last answer.
  FetchResult fetch(const std::string& url);

 private:
  FetchResult sendPaced(const std::string& url);

  RawFetch raw_;
  RetrySettings retry_;
  Pacer pacer_;
  FetchObserver& observer_;
  TimeSource time_;
  std::mt19937_64 random_;
};

#endif  // BOOKLIST_SRC_POLITE_FETCHER_H_
