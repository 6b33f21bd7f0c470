#include "fetch/polite_fetcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Records what the fetcher tells, and sleeps in no time.
struct Recorder : FetchObserver {
  std::vector<std::string> events;
  void request(const std::string& url, long status, const Error& err,
               milliseconds) override {
    events.push_back("GET " + url + " " +
                     (err.ok() ? std::to_string(status) : err.text()));
  }
  void retry(const std::string&, std::string_view why, int attempt,
             milliseconds wait) override {
    events.push_back("retry " + std::to_string(attempt) + " " +
                     std::string(why) + " " + std::to_string(wait.count()));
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

FetchResult failure(const char* text, bool transient) {
  FetchResult r;
  r.err = Error(text);
  r.transient = transient;
  return r;
}

struct FetchRun {
  std::vector<std::string> events;
  std::vector<milliseconds> sleeps;
  FetchResult last;
  int sent = 0;
};

FetchRun fetchWith(std::deque<FetchResult> answers, int retries) {
  FetchRun run;
  Recorder recorder;
  // Sleeping moves the clock on; nothing else does.
  Pacer::Clock::time_point now{};
  TimeSource time{[&] { return now; },
                  [&](milliseconds d) {
                    run.sleeps.push_back(d);
                    now += d;
                  }};
  PoliteFetcher fetcher(
      [&](const std::string&) {
        ++run.sent;
        FetchResult r = answers.front();
        if (answers.size() > 1) {
          answers.pop_front();
        }
        return r;
      },
      RetrySettings{retries, milliseconds(100), milliseconds(5000)},
      PaceSettings{}, recorder, 7, time);
  run.last = fetcher.fetch("u");
  run.events = recorder.events;
  return run;
}

TEST(PoliteFetcherTest, TransientFailuresAreTriedAgainUntilRetriesRunOut) {
  FetchRun run =
      fetchWith({answer(503), failure("Get u: EOF", true), answer(200)}, 2);
  EXPECT_EQ(run.sent, 3);
  EXPECT_EQ(run.last.status, 200);
  ASSERT_EQ(run.events.size(), 6u);
  EXPECT_EQ(run.events[0], "GET u 503");
  EXPECT_EQ(run.events[1], "pace 1000");  // the site asked to be spared
  EXPECT_TRUE(run.events[2].starts_with("retry 1 503 Service Unavailable "));
  EXPECT_EQ(run.events[3], "GET u Get u: EOF");
  EXPECT_TRUE(run.events[4].starts_with("retry 2 Get u: EOF "));

  FetchRun exhausted = fetchWith({answer(500)}, 2);
  EXPECT_EQ(exhausted.sent, 3);
  EXPECT_EQ(exhausted.last.status, 500);
  FetchRun off = fetchWith({answer(500)}, 0);
  EXPECT_EQ(off.sent, 1);
}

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
    if (d >= milliseconds(2000)) {
      retryWaits.push_back(d);
    }
  }
  EXPECT_EQ(retryWaits, (std::vector<milliseconds>{milliseconds(3000),
                                                   milliseconds(5000)}));
}

}  // namespace
