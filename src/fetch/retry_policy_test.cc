/*
 * Checks the retry rules as plain functions: the time of reading and the jitter are arguments, so
 * every expected wait is an exact number or a fixed bound. The tests cover which statuses count as
 * transient or throttling, which Retry-After values are readable, and how backoff, jitter and the
 * cap combine.
 */
#include "fetch/retry_policy.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RetryPolicyTest, TransientAndThrottleStatuses) {
  for (long status : {408, 429, 500, 502, 503, 504}) {
    EXPECT_TRUE(isTransientStatus(status)) << status;
  }
  // 501 and 505 are server errors too, yet they are not worth another try.
  for (long status : {0, 200, 301, 400, 401, 403, 404, 410, 501, 505}) {
    EXPECT_FALSE(isTransientStatus(status)) << status;
  }
  EXPECT_TRUE(isThrottleStatus(429));
  EXPECT_TRUE(isThrottleStatus(503));
  // A 500 is tried again but does not slow the pace.
  EXPECT_FALSE(isThrottleStatus(500));
}

TEST(RetryPolicyTest, RetryAfterValues) {
  // 1994-11-06 08:49:37 UTC, the example date of HTTP.
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  // `wait` is measured from `now`, so a date ten seconds later gives 10 s; no value means that the
  // text must be refused.
  struct Case {
    const char* value;
    std::optional<milliseconds> wait;
  } cases[] = {
      {"0", milliseconds(0)},
      {"120", seconds(120)},
      {" 7\t", seconds(7)},
      {"99999999999", seconds(86400)},
      {"Sun, 06 Nov 1994 08:49:47 GMT", seconds(10)},
      {"Sunday, 06-Nov-94 08:50:37 GMT", seconds(60)},
      {"Sun Nov  6 08:49:38 1994", seconds(1)},
      {"Mon, 07 Nov 1994 08:49:37 GMT", seconds(86400)},
      {"Sun, 06 Nov 1994 08:49:00 GMT", milliseconds(0)},  // past
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:47", std::nullopt},      // no zone
      {"Sun, 06 Nov 1994 08:49:47 CET", std::nullopt},  // not GMT
      {"Sun, 6 Nov 1994 08:49:47 GMT", std::nullopt},   // one-digit day
      {"Sun, 06 Noz 1994 08:49:47 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:47 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRetryAfter(c.value, now), c.wait) << c.value;
  }
}

TEST(RetryPolicyTest, BackoffDoublesWithJitterAndRetryAfterWinsUpToTheCap) {
  RetrySettings s{5, milliseconds(1000), milliseconds(300000)};
  EXPECT_EQ(retryWait(s, 1, std::nullopt, 0), milliseconds(1000));
  EXPECT_EQ(retryWait(s, 2, std::nullopt, 0), milliseconds(2000));
  EXPECT_EQ(retryWait(s, 3, std::nullopt, 0), milliseconds(4000));
  // Six doublings of 1000 ms make 64000, which the limit cuts to 60000.
  EXPECT_EQ(retryWait(s, 7, std::nullopt, 0), milliseconds(60000));
  // Fifty-nine doublings would overflow 64 bits if the loop did not stop at the limit.
  EXPECT_EQ(retryWait(s, 60, std::nullopt, 0), milliseconds(60000));
  // Jitter only lengthens, by up to a quarter.
  EXPECT_EQ(retryWait(s, 2, std::nullopt, 0.5), milliseconds(2250));
  // Jitter is added after the limit, so the wait may pass 60000: here 60000 + 14985.
  EXPECT_LT(retryWait(s, 7, std::nullopt, 0.999), milliseconds(75000));
  // A longer Retry-After wins; a shorter one does not shorten the wait.
  EXPECT_EQ(retryWait(s, 1, milliseconds(9000), 0), milliseconds(9000));
  EXPECT_EQ(retryWait(s, 3, milliseconds(100), 0), milliseconds(4000));
  // The cap bounds what Retry-After may ask for.
  s.maxRetryWait = milliseconds(5000);
  // An hour is asked for, and the cap of 5000 ms applies because it is above the backoff of 1000.
  EXPECT_EQ(retryWait(s, 1, seconds(3600), 0), milliseconds(5000));
}

}  // namespace
