/*
 * Sends one URL at a time at the pacer's rate and repeats requests whose failure may pass. Each
 * try of fetch goes through sendPaced, so a retry first sits out its own wait and then whatever
 * the pacer still asks for. The pacer and the random engine live as long as the fetcher, so the
 * pace reached on one URL carries over to the next.
 */
#include "polite_fetcher.h"

#include <thread>

#include "http_status.h"

using std::chrono::milliseconds;

TimeSource TimeSource::real() {
  return {[] { return Pacer::Clock::now(); },
          [](milliseconds d) { std::this_thread::sleep_for(d); }};
}

PoliteFetcher::PoliteFetcher(RawFetch raw, RetrySettings retry,
                             PaceSettings pace, FetchObserver& observer,
                             uint64_t seed, TimeSource time)
    : raw_(std::move(raw)),
      retry_(retry),
      pacer_(pace, seed),
      observer_(observer),
      time_(std::move(time)),
      random_(seed ^ 0x9e3779b97f4a7c15u) {}

FetchResult PoliteFetcher::sendPaced(const std::string& url) {
  milliseconds wait = pacer_.nextStart(time_.now());
  if (wait.count() > 0) {
    time_.sleep(wait);
  }
  Pacer::Clock::time_point start = time_.now();
  FetchResult got = raw_(url);
  observer_.request(
      url, got.status, got.err,
      std::chrono::duration_cast<milliseconds>(time_.now() - start));
  milliseconds before = pacer_.interval();
  // Any other outcome, a failed connection included, is reported to the pacer as a success.
  if (got.err.ok() && isThrottleStatus(got.status)) {
    pacer_.throttled();
  } else {
    pacer_.succeeded();
  }
  if (pacer_.interval() != before) {
    observer_.pace(pacer_.interval());
  }
  return got;
}

FetchResult PoliteFetcher::fetch(const std::string& url) {
  for (int attempt = 1;; ++attempt) {
    FetchResult got = sendPaced(url);
    const bool transient =
        got.err.ok() ? isTransientStatus(got.status) : got.transient;
    // With retries = 2, tries 1 and 2 may be followed by another and try 3 is returned whatever it
    // brought: three requests at most.
    if (!transient || attempt > retry_.retries) {
      return got;
    }
    std::optional<milliseconds> retryAfter;
    if (got.err.ok() && !got.retryAfter.empty()) {
      retryAfter =
          parseRetryAfter(got.retryAfter, std::chrono::system_clock::now());
    }
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    milliseconds wait = retryWait(retry_, attempt, retryAfter, jitter(random_));
    observer_.retry(url, got.err.ok() ? statusLine(got.status) : got.err.text(),
                    attempt, wait);
    time_.sleep(wait);
  }
}
