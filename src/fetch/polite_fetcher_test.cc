/*
 * Runs the fetcher against scripted answers and a clock that moves only when the fetcher sleeps,
 * so waits of a minute are checked exactly and at once. `fetchWith` wires the script, the clock
 * and a `Recorder` together, fetches one address and returns what was sent, slept and told. The
 * tests compare these records: how often a request goes out, which failures end at once, and
 * whether the wait told is the wait that passes.
 */
#include "fetch/polite_fetcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Records what the fetcher tells, and sleeps in no time.
struct Recorder : FetchObserver {
  // Holds requests, retries and pace changes in one list, so that a test can check their order
  // across the three kinds.
  std::vector<std::string> events;
  std::vector<milliseconds> retryWaits;
  void request(const std::string& url, long status, const Error& err,
               milliseconds) override {
    events.push_back("GET " + url + " " +
                     (err.ok() ? std::to_string(status) : err.text()));
  }
  // The cause of the wait is not recorded; the tests look at its length.
  void retry(const std::string&, std::string_view why, int attempt,
             milliseconds wait, WaitCause) override {
    events.push_back("retry " + std::to_string(attempt) + " " +
                     std::string(why) + " " + std::to_string(wait.count()));
    retryWaits.push_back(wait);
  }
  void pace(milliseconds interval) override {
    events.push_back("pace " + std::to_string(interval.count()));
  }
};

FetchResult answer(long status, std::string retryAfter = "") {
  FetchResult r;
  r.body = "body " + std::to_string(status);
  r.status = status;
  r.retryAfter = std::move(retryAfter);
  return r;
}

// An error that came with no answer: `transient` alone decides whether it is tried again, since
// there is no status to go by.
FetchResult failure(const char* text, bool transient) {
  FetchResult r;
  r.err = Error(text);
  r.transient = transient;
  return r;
}

struct FetchRun {
  std::vector<std::string> events;
  std::vector<milliseconds> retryWaits;  // as the observer was told
  std::vector<Pacer::Clock::time_point> sends;
  std::vector<milliseconds> sleeps;
  FetchResult last;
  int sent = 0;
};

// `answers` is the script, one entry for each send, and must not be empty. `retries` counts the
// sends after the first, so at most `retries` + 1 requests go out.
FetchRun fetchWith(std::deque<FetchResult> answers, int retries,
                   PaceSettings pace = {}) {
  FetchRun run;
  Recorder recorder;
  // Sleeping moves the clock on; nothing else does.
  Pacer::Clock::time_point now{};
  // Both functions refer to the local `now`, so a sleep of 3000 ms makes the next reading exactly
  // 3000 ms later.
  TimeSource time{[&] { return now; },
                  [&](milliseconds d) {
                    run.sleeps.push_back(d);
                    now += d;
                  }};
  PoliteFetcher fetcher(
      [&](const std::string&) {
        ++run.sent;
        run.sends.push_back(now);
        FetchResult r = answers.front();
        // The last answer stays in the queue and is given again for each further send, so a single
        // 500 stands for a site that keeps failing.
        if (answers.size() > 1) {
          answers.pop_front();
        }
        return r;
      },
      RetrySettings{retries, milliseconds(100), milliseconds(5000)}, pace,
      recorder, 7, time);
  run.last = fetcher.fetch("u");
  run.events = recorder.events;
  run.retryWaits = recorder.retryWaits;
  return run;
}

TEST(PoliteFetcherTest, TransientFailuresAreTriedAgainUntilRetriesRunOut) {
  FetchRun run =
      fetchWith({answer(503), failure("Get u: EOF", true), answer(200)}, 2);
  // Two retries allow three sends, and the third brings the 200.
  EXPECT_EQ(run.sent, 3);
  EXPECT_EQ(run.last.status, 200);
  // Three requests, two retries and one pace change; the 503 changes the pace before its retry is
  // told.
  ASSERT_EQ(run.events.size(), 6u);
  EXPECT_EQ(run.events[0], "GET u 503");
  EXPECT_EQ(run.events[1], "pace 1000");  // the site asked to be spared
  EXPECT_TRUE(run.events[2].starts_with("retry 1 503 Service Unavailable "));
  EXPECT_EQ(run.events[3], "GET u Get u: EOF");
  EXPECT_TRUE(run.events[4].starts_with("retry 2 Get u: EOF "));

  FetchRun exhausted = fetchWith({answer(500)}, 2);
  EXPECT_EQ(exhausted.sent, 3);
  EXPECT_EQ(exhausted.last.status, 500);
  // Without retries even a transient status is final after one send.
  FetchRun off = fetchWith({answer(500)}, 0);
  EXPECT_EQ(off.sent, 1);
}

// Five retries are on offer, so a single send shows that the kind of failure ended the fetch and
// not the count.
TEST(PoliteFetcherTest, OtherFailuresAreTriedOnce) {
  for (FetchResult r : {answer(404), answer(200), answer(501), answer(403),
                        failure("Get u: x509: certificate has expired", false),
                        failure("gzip: invalid header", false)}) {
    FetchRun run = fetchWith({r}, 5);
    EXPECT_EQ(run.sent, 1) << run.events[0];
    EXPECT_TRUE(run.sleeps.empty());
  }
}

TEST(PoliteFetcherTest, RetryAfterLengthensTheWaitUpToTheCap) {
  FetchRun run =
      fetchWith({answer(429, "3"), answer(429, "3600"), answer(200)}, 2);
  EXPECT_EQ(run.sent, 3);
  // The pacer's own waits (a second after each 429) come first.
  std::vector<milliseconds> retryWaits;
  for (milliseconds d : run.sleeps) {
    // Leaves out shorter waits, so that just the two set by Retry-After are compared.
    if (d >= milliseconds(2000)) {
      retryWaits.push_back(d);
    }
  }
  // The first answer asks for 3 s and gets it; the second asks for an hour and is held to the 5000
  // ms cap set in `fetchWith`.
  EXPECT_EQ(retryWaits, (std::vector<milliseconds>{milliseconds(3000),
                                                   milliseconds(5000)}));
}

// The retry line states the wait that really comes before the next send.
// After a 429 or 503 the pace slows down, and the pace may hold the resend
// back longer than the backoff; the line used to state the backoff alone
// ("in 1.0 s" before a wait of 60 s).
TEST(PoliteFetcherTest, RetryLineStatesTheWaitBeforeTheResend) {
  // The first delay is 100 ms and jitter adds less than a quarter, hence 100 to 125 for the plain
  // 500. The other cases have equal bounds because the pace or Retry-After exceeds the backoff and
  // carries no jitter.
  struct Case {
    const char* name;
    FetchResult first;
    PaceSettings pace;
    milliseconds least, most;  // the wait told
  } cases[] = {
      {"backoff alone", answer(500), {}, milliseconds(100), milliseconds(125)},
      {"503 slows the pace to 1 s",
       answer(503),
       {},
       milliseconds(1000),
       milliseconds(1000)},
      {"503 slows a 40 s pace to 60 s",
       answer(503),
       {milliseconds(40000)},
       milliseconds(60000),
       milliseconds(60000)},
      {"Retry-After beyond the slowed pace",
       answer(429, "3"),
       {},
       milliseconds(3000),
       milliseconds(3000)},
  };
  for (const Case& c : cases) {
    FetchRun run = fetchWith({c.first, answer(200)}, 1, c.pace);
    ASSERT_EQ(run.retryWaits.size(), 1u) << c.name;
    ASSERT_EQ(run.sends.size(), 2u) << c.name;
    EXPECT_GE(run.retryWaits[0], c.least) << c.name;
    EXPECT_LE(run.retryWaits[0], c.most) << c.name;
    // Requests take no time on this clock, so the gap between the sends is all sleep. Equality
    // shows that the pacer adds nothing on top of the wait told.
    EXPECT_EQ(run.sends[1] - run.sends[0], run.retryWaits[0]) << c.name;
  }
}

}  // namespace
