#include "run/harvest_run.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "base/quote_text.h"
#include "base/seconds_text.h"
#include "fetch/fetch_ahead.h"
#include "fetch/polite_fetcher.h"
#include "fetch/robots_rules.h"
#include "harvest/ahead_plan.h"
#include "harvest/crawl.h"
#include "harvest/page_worker.h"
#include "http/cookie_file.h"
#include "http/http_status.h"
#include "http/page_fetcher.h"
#include "http/tls_probe.h"
#include "http/transfer_engine.h"
#include "net/proxy_choice.h"
#include "net/url_reference.h"
#include "output/record_writer.h"
#include "run/checkpoint.h"
#include "run/checkpoint_keeper.h"
#include "run/exit_status.h"
#include "run/run_files.h"
#include "run/run_hook.h"
#include "run/run_signals.h"
#include "run/run_start.h"
#include "run/run_summary.h"
#include "run/run_tally.h"
#include "run/store_books.h"

namespace {

// A proxy variable that cannot be read is left out of every request; the
// user hears which, and why, once before the first one.
void warnOfIgnoredProxies(RunConsole& console) {
  for (const std::string& text : readProxyEnv().warnings) {
    console.warning(text);
  }
}

// A cookie file that gives the site no cookie is a login silently missing:
// the user hears why, once before the first request.
void warnOfCookieFile(const Options& o, const FetcherRuntime& runtime,
                      RunConsole& console) {
  if (!o.cookies) {
    return;
  }
  const std::string host = parseUrl(o.siteRoot).url.host;
  CookieFileReading got = readCookieFile(
      *o.cookies, host, static_cast<int64_t>(std::time(nullptr)));
  if (got.forSite > 0 && runtime.cookieCount() > 0) {
    return;
  }
  // Lines this reading takes for cookies that libcurl did not: its words
  // from before, for want of better ones.
  if (got.forSite > 0) {
    console.warning("no cookie in " + singleQuoted(o.cookieFile) +
                    " (a cookie file in the Netscape format, its cookies "
                    "not expired)");
    return;
  }
  console.warning(noCookieText(o.cookieFile, host, got));
}

FetchSettings fetchSettings(const Options& o) {
  FetchSettings settings;
  settings.limits = o.limits;
  if (o.userAgent) {
    settings.userAgent = *o.userAgent;
  }
  settings.caPem = o.caPem;
  settings.headers = o.headers;
  settings.origin = o.siteRoot;
  settings.cookies = o.cookies;
  settings.cookieData = o.cookieData;
  return settings;
}

// Ends the run into `output`: its closing lines and the exit status.
int finishRun(const CrawlResult& result, const RunTally& tally,
              RunConsole& console, CheckpointKeeper& keeper,
              const RecordWriter& writer, const std::string& output,
              bool quiet) {
  if (result.end == CrawlEnd::kEndOfCatalogue) {
    console.note("page " + std::to_string(result.page) +
                 ": end of the catalogue");
  }
  if (result.end == CrawlEnd::kCaughtUp) {
    console.note("page " + std::to_string(result.page) +
                 ": the store has every book on it; the catalogue is up "
                 "to date");
  }
  const Checkpoint whole = keeper.wholeRun();
  if (result.end == CrawlEnd::kFailingSite) {
    keeper.siteFailing();
    const int64_t streak = result.page - result.streakFirst + 1;
    std::string line = "gave up after " + std::to_string(streak) +
                       " listing pages in a row failed (pages " +
                       std::to_string(result.streakFirst) + " to " +
                       std::to_string(result.page) + ")";
    // Trying again without a login would be refused again.
    if (tally.refusedInARow() >= streak) {
      line += "; the site refused them, and may want a login: " + loginAdvice();
    } else if (writer.keepsCheckpoint()) {
      line += "; to try them again, run the same command with --continue";
    }
    console.failure(line);
  }
  console.finish();
  console.note(
      summaryLine(whole, keeper.pagesDone(), output, keeper.keepsStore()));
  if (!tally.outputError().ok()) {
    return ExitOutput;
  }
  // A run that found no book of the site did not do its work, whatever
  // the pages answered; the summary says so, and without it a line of its
  // own, as a run that ends so always says why.
  if (whole.failures == 0 && whole.books == 0 && quiet) {
    console.failure("no listing page named a book of " + whole.siteRoot);
  }
  if (whole.failures == 0) {
    return whole.books > 0 ? ExitOk : ExitSomeFailed;
  }
  // Failures counted before their kinds were kept give 1 at least.
  return worseFailure(whole.failureStatus, ExitSomeFailed);
}

// How the harvest fetches: one request at a time, or several ahead of it.
class Fetching {
 public:
  Fetching(const Options& o, FetcherRuntime& runtime, AheadSite site,
           int64_t from, RunConsole& console, uint64_t seed)
      : polite_(
            [&runtime](const std::string& url) { return runtime.httpGet(url); },
            retry(o), pace(o), console, seed) {
    if (o.parallel > 1) {
      engine_ = runtime.parallelEngine(o.parallel, &err_);
    }
    if (engine_) {
      ahead_ = std::make_unique<FetchAhead>(
          *engine_, std::move(site), from, o.last,
          AheadSettings{o.parallel, retry(o), pace(o)}, console, seed);
    }
  }

  // Why the parallel engine could not be had; empty otherwise.
  const Error& err() const { return err_; }

  FetchResult fetch(const std::string& url) {
    return ahead_ ? ahead_->fetch(url) : polite_.fetch(url);
  }

  // The site asks for at least `wait` between requests.
  void raiseWait(std::chrono::milliseconds wait) {
    polite_.pacer().raiseWait(wait);
    if (ahead_) {
      ahead_->pacer().raiseWait(wait);
    }
  }

 private:
  static RetrySettings retry(const Options& o) { return o.retry; }
  static PaceSettings pace(const Options& o) { return o.pace; }

  PoliteFetcher polite_;
  Error err_;
  std::unique_ptr<TransferEngine> engine_;  // before ahead_, which uses it
  std::unique_ptr<FetchAhead> ahead_;
};

// `root` ("http://host[:port]") under the other scheme, its port written
// out unless it is that scheme's default: "https://books.example:80".
std::string otherSchemeRoot(const ParsedUrl& root) {
  const bool toTls = root.scheme == "http";
  const std::string host = root.host.find(':') != std::string::npos
                               ? "[" + root.host + "]"
                               : root.host;
  return (toTls ? "https://" : "http://") + host +
         (root.port == (toTls ? 443 : 80) ? std::string()
                                          : ":" + std::to_string(root.port));
}

// A failure that the user can mend from the command line says how. A site
// whose server speaks the other scheme is named so; that a plain http
// server that closed without a word speaks TLS is asked of it, once a run.
class Hints {
 public:
  explicit Hints(const std::string& siteRoot) : root_(parseUrl(siteRoot).url) {}

  FetchResult operator()(const std::string& url, FetchResult got) {
    if (got.untrustedIssuer) {
      got.err = Error(got.err.text() +
                      " (if the site's CA is a private one, name its "
                      "certificate with --cacert FILE)");
    }
    if (got.schemeSign == SchemeSign::kNone || !atSite(url)) {
      return got;
    }
    if (got.schemeSign == SchemeSign::kPlainAnswerToTls) {
      got.err = Error(got.err.text() + " (the server answers in plain HTTP: " +
                      "try " + otherSchemeRoot(root_) + ")");
    }
    if (got.schemeSign == SchemeSign::kSilenceToPlain) {
      if (!speaksTls_) {
        speaksTls_ = speaksTls(root_.host, root_.port, kProbeLimit);
      }
      if (*speaksTls_) {
        got.err = Error(got.err.text() + " (the server speaks HTTPS: try " +
                        otherSchemeRoot(root_) + ")");
      }
    }
    return got;
  }

 private:
  // A server that speaks TLS answers a handshake at once.
  static constexpr std::chrono::milliseconds kProbeLimit{2000};

  bool atSite(const std::string& url) const {
    auto [at, err] = parseUrl(url);
    return err.ok() && at.scheme == root_.scheme && at.host == root_.host &&
           at.port == root_.port;
  }

  ParsedUrl root_;
  std::optional<bool> speaksTls_;  // asked once a run
};

// The rules of the site's robots.txt for our User-Agent, fetched as the
// pages are (the same client, settings, pace and retries). A robots.txt
// answered 4xx is missing and allows everything; one that cannot be read
// (5xx, a 429 still after the retries, a failure, a body not decoded)
// allows everything too, with a warning: the harvest goes on, as wget's
// and curl's users expect, rather than stop as RFC 9309 would have a
// crawler do.
RobotsRules readRobots(const HarvestRules& rules, const std::string& userAgent,
                       Fetching& fetching, RunConsole& console) {
  const std::string url = rules.siteRoot + "/robots.txt";
  FetchResult got = fetching.fetch(url);
  if (got.err.ok() && got.status >= 400 && got.status < 500 &&
      got.status != 429) {
    return {};
  }
  Error err = got.err.ok() ? statusFailure(url, got, rules) : got.err;
  if (err.ok() && (got.status < 200 || got.status >= 300)) {
    err = Error("Get " + url + ": " + statusLine(got.status));
  }
  if (!err.ok()) {
    console.warning("could not read robots.txt of " + rules.siteRoot + " (" +
                    err.text() + "); every page is taken as allowed");
    return {};
  }
  return parseRobots(got.body, productToken(userAgent));
}

// With a store, the books it has; none without. Null with the status to
// exit with when the store fails.
struct Recording {
  std::unique_ptr<StoreBooks> books;
  int exitStatus = ExitOk;
};
Recording recordInStore(const Options& o, StartPoint& start) {
  Recording out;
  if (!start.store) {
    return out;
  }
  KnownBooks known = start.store->knownBooks(o.siteRoot, start.runKey);
  if (!known.err.ok()) {
    out.exitStatus = runFailure(known.err.err, ExitOutput);
    return out;
  }
  out.books = std::make_unique<StoreBooks>(std::move(known), o.onlyNew);
  return out;
}

// A run that stopped after its last checkpoint has nothing left to do.
bool pagesLeft(const Options& o, const Checkpoint& cp) {
  return !o.last || cp.nextPage <= *o.last;
}

// Crawls the pages the run has left, from its checkpoint `cp` on.
CrawlResult crawlOn(const Options& o, const Checkpoint& cp,
                    const HarvestRules& rules, Fetching& fetching,
                    const BookFilter& wanted, RunHook& hook,
                    RunConsole& console, CheckpointKeeper& keeper,
                    const StoreBooks* books) {
  if (!pagesLeft(o, cp)) {
    return {CrawlEnd::kRangeDone, cp.nextPage};
  }
  int64_t count = cp.nextNumber - 1;
  Hints hints(o.siteRoot);
  CrawlListeners listeners{
      [&](int64_t page) { console.beginPage(page); },
      hook,
      [&](const PageHarvest& harvest) { hook.pageHarvested(harvest); },
      [&](const PageHarvest& harvest, int64_t n, PageFault fault) {
        if (!keeper.pageDone(harvest, n, fault)) {
          return PageVerdict::kStop;
        }
        // A catalogue that lists newest first has nothing new after a
        // page of books the store has, all of them.
        const bool caughtUp =
            o.onlyNew && !o.last && books != nullptr && allLeftOut(harvest);
        return caughtUp ? PageVerdict::kCaughtUp : PageVerdict::kGoOn;
      },
  };
  return crawl(
      cp.nextPage, o.last, count, rules,
      [&](const std::string& url) { return hints(url, fetching.fetch(url)); },
      wanted, listeners, o.maxFailedPages);
}

}  // namespace

int harvestRun(const Options& o, RunConsole& console) {
  FetcherRuntime runtime(fetchSettings(o));
  if (!runtime.startError().ok()) {
    return runFailure(runtime.startError(), ExitSomeFailed);
  }
  RecordWriter writer(o.format);
  RunTally tally;
  StartPoint start = openOutput(o, writer, console);
  if (start.exitStatus != ExitOk) {
    return start.exitStatus;
  }
  warnOfIgnoredProxies(console);
  warnOfCookieFile(o, runtime, console);
  if (o.pace.randomWait && o.pace.wait.count() == 0) {
    console.warning("--random-wait draws from --wait, which is 0: no wait");
  }
  Recording recording = recordInStore(o, start);
  if (recording.exitStatus != ExitOk) {
    return recording.exitStatus;
  }
  StoreBooks* books = recording.books.get();
  CheckpointKeeper keeper(writer, tally, console, start.cp,
                          std::move(start.home), books);

  HarvestRules rules = commandLineRules(o.siteRoot, !o.last);
  // One filter for the worker and for what goes ahead of it.
  const BookFilter wanted = books != nullptr ? books->filter() : BookFilter();
  std::random_device seedSource;
  Fetching fetching(o, runtime, aheadSite(rules, wanted), start.cp.nextPage,
                    console, (uint64_t{seedSource()} << 32) | seedSource());
  if (!fetching.err().ok()) {
    return runFailure(fetching.err(), ExitSomeFailed);
  }
  // Before the first listing page, which nothing fetches ahead of: what
  // goes ahead reads `rules` as the worker does, robots.txt's rules with
  // them.
  if (o.robots && pagesLeft(o, start.cp)) {
    // The status line stands at the first page while robots.txt is read.
    console.beginPage(start.cp.nextPage);
    rules.robots =
        readRobots(rules, fetchSettings(o).userAgent, fetching, console);
    const std::optional<std::chrono::milliseconds> delay =
        rules.robots.crawlDelay;
    if (delay && *delay > o.pace.wait) {
      fetching.raiseWait(*delay);
      console.note("robots.txt of " + o.siteRoot + " asks for " +
                   secondsText(*delay) + " s" +
                   " between requests: --wait is raised to it");
    }
  }
  RunHook hook(writer, tally, console, books);
  CrawlResult result = crawlOn(o, start.cp, rules, fetching, wanted, hook,
                               console, keeper, books);
  if (writer.readerGone()) {
    console.finish();
    endByBrokenPipe();
  }
  switch (result.end) {
    case CrawlEnd::kRangeDone:
    case CrawlEnd::kEndOfCatalogue:
    case CrawlEnd::kCaughtUp:
      keeper.runEnded();
      break;
    case CrawlEnd::kStopped:
      keeper.runStopped();
      break;
    case CrawlEnd::kFailingSite:
      break;  // finishRun takes the checkpoint back before the streak
  }
  return finishRun(result, tally, console, keeper, writer, o.output,
                   o.verbosity == Verbosity::kQuiet);
}
