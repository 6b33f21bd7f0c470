#ifndef BOOKLIST_SRC_FETCH_RETRY_POLICY_H_
#define BOOKLIST_SRC_FETCH_RETRY_POLICY_H_

// When a request is tried again, and after how long.
//
//   if (isTransientStatus(got.status)) {
//     auto wait = retryWait(settings, attempt, parseRetryAfter(value, now), r);
//   }

#include <chrono>
#include <optional>
#include <string_view>

struct RetrySettings {
  int retries = 2;  // tries after the first; 0: none
  std::chrono::milliseconds firstDelay{1000};
  std::chrono::milliseconds maxRetryWait{300000};  // cap of a Retry-After
};

// The longest backoff between two tries, whatever the attempt.
inline constexpr std::chrono::milliseconds MaxBackoff{60000};

// True for the statuses worth another try: 408, 429, 500, 502, 503, 504.
bool isTransientStatus(long status);

// True for the statuses by which a site asks to be spared: 429 and 503.
bool isThrottleStatus(long status);

// The wait a Retry-After value asks for, read at `now`: delay-seconds
// ("120") or an HTTP date in any of its three forms ("Sun, 06 Nov 1994
// 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37
// 1994"); a date in the past asks for no wait. Nothing for an unreadable
// value.
std::optional<std::chrono::milliseconds> parseRetryAfter(
    std::string_view value, std::chrono::system_clock::time_point now);

// The wait before try `attempt` + 1 (attempt 1 is the first retry): the
// first delay doubled at each retry up to MaxBackoff, lengthened by up to a
// quarter at random (`jitter` in [0, 1)), so that it is never shorter than
// stated; a Retry-After that asks for longer wins, up to the cap.
std::chrono::milliseconds retryWait(
    const RetrySettings& settings, int attempt,
    std::optional<std::chrono::milliseconds> retryAfter, double jitter);

#endif  // BOOKLIST_SRC_FETCH_RETRY_POLICY_H_
