/*
 * Sends a request, judges the answer and sends it again while that is worthwhile. The loop in
 * `fetch` asks the pacer how long to hold back, sends, and hands the answer to `judge`, which
 * adjusts the pacer, tells the observer and returns a wait if the request is to be sent again. The
 * pacer and the jitter generator live as long as the fetcher, so an answer for one address can
 * change the pace of the next.
 */
#include "fetch/polite_fetcher.h"

#include <algorithm>
#include <thread>

#include "http/http_status.h"

using std::chrono::milliseconds;

TimeSource TimeSource::real() {
  return {[] { return Pacer::Clock::now(); },
          [](milliseconds d) { std::this_thread::sleep_for(d); }};
}

// The observer is kept by reference and must outlive this object.
Politeness::Politeness(RetrySettings retry, PaceSettings pace,
                       FetchObserver& observer, uint64_t seed)
    : retry_(retry),
      pacer_(pace, seed),
      observer_(observer),
      random_(seed ^ 0x9e3779b97f4a7c15u) {}

Politeness::Verdict Politeness::judge(const std::string& url,
                                      const FetchResult& got, int attempt,
                                      milliseconds took,
                                      Pacer::Clock::time_point now) {
  observer_.request(url, got.status, got.err, took);
  Verdict verdict;
  verdict.throttled = got.err.ok() && isThrottleStatus(got.status);
  milliseconds before = pacer_.interval();
  if (verdict.throttled) {
    pacer_.throttled();
  } else {
    // A 404 or an error without a status counts as success here: only 429 and 503 slow the pace.
    pacer_.succeeded();
  }
  if (pacer_.interval() != before) {
    observer_.pace(pacer_.interval());
  }
  const bool transient =
      got.err.ok() ? isTransientStatus(got.status) : got.transient;
  // `attempt` counts from 1: with 2 retries, attempts 1 and 2 may be followed by another, and
  // attempt 3 is final.
  if (!transient || attempt > retry_.retries) {
    return verdict;
  }
  std::optional<milliseconds> retryAfter;
  if (got.err.ok() && !got.retryAfter.empty()) {
    retryAfter =
        parseRetryAfter(got.retryAfter, std::chrono::system_clock::now());
  }
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  const milliseconds backoff =
      retryWait(retry_, attempt, std::nullopt, jitter(random_));
  // Takes no jitter, so a Retry-After of 1 s gives 1000 ms even where the jittered backoff is
  // 1200; the maximum below then keeps 1200.
  const milliseconds asked =
      retryAfter ? retryWait(retry_, attempt, retryAfter, 0) : backoff;
  // After a 429 or 503 the slowed pace may hold the next start back longer
  // than the backoff.
  const milliseconds paced = pacer_.waitAt(now);
  verdict.retryIn = std::max({backoff, asked, paced});
  using Cause = FetchObserver::WaitCause;
  // The pace is named only when strictly longest; on a tie the backoff or Retry-After is.
  const Cause cause =
      *verdict.retryIn == paced && paced > backoff && paced > asked
          ? Cause::kPace
      : asked > backoff ? Cause::kRetryAfter
                        : Cause::kBackoff;
  observer_.retry(url, got.err.ok() ? statusLine(got.status) : got.err.text(),
                  attempt, *verdict.retryIn, cause);
  return verdict;
}

PoliteFetcher::PoliteFetcher(RawFetch raw, RetrySettings retry,
                             PaceSettings pace, FetchObserver& observer,
                             uint64_t seed, TimeSource time)
    : raw_(std::move(raw)),
      politeness_(retry, pace, observer, seed),
      time_(std::move(time)) {}

FetchResult PoliteFetcher::fetch(const std::string& url) {
  for (int attempt = 1;; ++attempt) {
    milliseconds wait = politeness_.pacer().nextStart(time_.now());
    if (wait.count() > 0) {
      time_.sleep(wait);
    }
    Pacer::Clock::time_point start = time_.now();
    FetchResult got = raw_(url);
    Pacer::Clock::time_point end = time_.now();
    Politeness::Verdict verdict = politeness_.judge(
        url, got, attempt,
        std::chrono::duration_cast<milliseconds>(end - start), end);
    if (!verdict.retryIn) {
      return got;
    }
    // The resend passes through the pacer again at the top of the loop.
    time_.sleep(*verdict.retryIn);
  }
}
