#include "cli/command_line.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "base/interrupt_hold.h"
#include "base/terminal_text.h"
#include "base/write_all.h"
#include "cli/checkpoint.h"
#include "cli/cli_reporter.h"
#include "cli/options.h"
#include "cli/page_ranges.h"
#include "cli/record_writer.h"
#include "cli/run_summary.h"
#include "cli/version_info.h"
#include "fetch/fetch_ahead.h"
#include "fetch/polite_fetcher.h"
#include "harvest/crawl.h"
#include "harvest/page_worker.h"
#include "http/page_fetcher.h"
#include "http/transfer_engine.h"
#include "net/proxy_choice.h"

namespace {

// What Ctrl-C prints before the process ends: kept ready, as a signal
// handler may only write what exists. Two buffers take turns, so the one
// being filled is never the one a handler may be reading; they are plain
// arrays, which no destructor frees while a late interrupt may still come.
struct InterruptNotice {
  struct Text {
    char bytes[512];
    size_t size;
  };
  Text text[2] = {};
  std::atomic<const Text*> current{nullptr};
  int next = 0;

  void set(std::string_view message) {
    Text& t = text[next];
    t.size = std::min(message.size(), sizeof t.bytes);
    std::memcpy(t.bytes, message.data(), t.size);
    current.store(&t);
    next ^= 1;
  }
} interruptNotice;

void onSignal(int sig) {
  if (handOnInterrupt(sig)) {
    return;
  }
  const InterruptNotice::Text* text = interruptNotice.current.load();
  if (text != nullptr) {
    ssize_t ignored = ::write(STDERR_FILENO, text->bytes, text->size);
    (void)ignored;
  }
  // 130, 143, 129: the shell's figure for a process ended by the signal.
  exitFromHandler(128 + sig);
}

// Ctrl-C, a kill and the terminal going away all end the run the same way:
// between records, with a checkpoint that fits the output.
void installSignalHandlers() {
  takeInterruptsOnThisThread();
  interruptNotice.set("booklist: interrupted\n");
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
  }
  // A closed output or standard error makes writes fail; they are reported.
  signal(SIGPIPE, SIG_IGN);
}

int usageError(const Error& err) {
  std::string text = "booklist: " + terminalText(err.text()) +
                     "\nTry 'booklist --help' for more information.\n";
  (void)writeAll(STDERR_FILENO, text, "standard error");
  return ExitUsage;
}

int runFailure(const Error& err, int status) {
  (void)writeAll(STDERR_FILENO, "booklist: " + terminalText(err.text()) + "\n",
                 "standard error");
  return status;
}

// The checkpoint a run with `o` starts from, new or continued; the status
// to exit with when there is none to be had.
struct StartPoint {
  Checkpoint cp;
  int exitStatus = ExitOk;  // else the run cannot start
};

bool noCheckpoint(const Options& o) {
  return loadCheckpoint(checkpointPath(o.output)).err.isEof();
}

int noCheckpointError(const Options& o) {
  return usageError(Error("--continue: there is no checkpoint " +
                          checkpointPath(o.output) +
                          " (the run finished, or never started)"));
}

// Empties the output of a new run and writes its first checkpoint; an
// output that an unfinished run's checkpoint describes is kept unless the
// user asked to start over.
StartPoint startAfresh(const Options& o, RecordWriter& writer) {
  StartPoint start;
  if (writer.keepsCheckpoint() && !o.restart && !noCheckpoint(o)) {
    start.exitStatus = usageError(
        Error(o.output + " belongs to an unfinished run (see " +
              checkpointPath(o.output) +
              "): run the same command with --continue to go on, or with "
              "--restart to start over"));
    return start;
  }
  start.cp.siteRoot = o.siteRoot;
  start.cp.format = o.format;
  start.cp.first = o.first;
  start.cp.last = o.last;
  start.cp.nextPage = o.first;
  Error err = writer.begin();
  start.cp.outputLength = writer.length();  // the header of the format
  if (err.ok() && writer.keepsCheckpoint()) {
    const std::string path = checkpointPath(o.output);
    err = removeStaleTemporaries(path);
    if (err.ok()) {
      err = saveCheckpoint(path, start.cp);
    }
  }
  if (!err.ok()) {
    start.exitStatus = runFailure(err, ExitOutput);
  }
  return start;
}

// Reads the checkpoint beside the output, checks each of its values
// against this run and the output, and cuts the output back to what it
// says is complete.
StartPoint startFromCheckpoint(const Options& o, RecordWriter& writer) {
  StartPoint start;
  const std::string path = checkpointPath(o.output);
  if (!writer.keepsCheckpoint()) {
    start.exitStatus =
        usageError(Error("--continue: " + o.output +
                         " is not a regular file, so it keeps no checkpoint"));
    return start;
  }
  auto [cp, err, foreign] = loadCheckpoint(path);
  if (err.isEof()) {
    start.exitStatus = noCheckpointError(o);
    return start;
  }
  if (!err.ok()) {
    // A file that is there but holds no checkpoint does not fit either.
    start.exitStatus = foreign ? usageError(Error("--continue: " + err.text()))
                               : runFailure(err, ExitOutput);
    return start;
  }
  Error misfit = checkpointMisfit(cp, o.siteRoot, o.format, o.first, o.last);
  if (!misfit.ok()) {
    start.exitStatus =
        usageError(Error("--continue: " + path + " " + misfit.text()));
    return start;
  }
  auto [err2, cutMisfit] = writer.resume(cp.outputLength);
  if (!err2.ok()) {
    Error told("--continue: " + err2.text());
    start.exitStatus =
        cutMisfit ? usageError(told) : runFailure(told, ExitOutput);
    return start;
  }
  Error err3 = removeStaleTemporaries(path);
  if (!err3.ok()) {
    start.exitStatus = runFailure(err3, ExitOutput);
    return start;
  }
  start.cp = cp;
  return start;
}

std::string interruptText(const CliReporter& reporter,
                          const RecordWriter& writer, int64_t nextPage) {
  std::string text = reporter.drawsStatusLine() ? "\r\033[K" : "";
  text += "booklist: interrupted";
  if (writer.keepsCheckpoint()) {
    text += "; to go on from page " + std::to_string(nextPage) +
            ", run the same command again with --continue";
  }
  return text + "\n";
}

// A proxy variable that cannot be read is left out of every request; the
// user hears which, and why, once before the first one.
void warnOfIgnoredProxies(CliReporter& reporter) {
  for (const std::string& text : readProxyEnv().warnings) {
    reporter.warning(text);
  }
}

FetchSettings fetchSettings(const Options& o) {
  FetchSettings settings;
  settings.limits.connect = o.connectTimeout;
  settings.limits.stall = o.readTimeout;
  settings.limits.speedLimit = static_cast<uint64_t>(o.speedLimit);
  settings.limits.speedTime = o.speedTime;
  if (o.userAgent) {
    settings.userAgent = *o.userAgent;
  }
  settings.caFile = o.caFile;
  settings.headers = o.headers;
  settings.origin = o.siteRoot;
  settings.cookieFile = o.cookieFile;
  return settings;
}

// Opens the output, new or continued, with its checkpoint.
StartPoint openOutput(const Options& o, RecordWriter& writer,
                      const CliReporter& reporter) {
  // A FIFO waits here for its reader, so Ctrl-C is not held back yet; the
  // lock is taken before anything is changed.
  Error err = writer.open(
      o.output, o.resume ? RecordWriter::kContinue : RecordWriter::kNew);
  if (!err.ok()) {
    StartPoint failed;
    failed.exitStatus = o.resume && noCheckpoint(o)
                            ? noCheckpointError(o)
                            : runFailure(err, ExitOutput);
    return failed;
  }
  // The output and its checkpoint come into being together, so that an
  // interrupt that says how to go on always leaves a checkpoint to do so.
  InterruptHold hold;
  StartPoint start =
      o.resume ? startFromCheckpoint(o, writer) : startAfresh(o, writer);
  if (start.exitStatus == ExitOk) {
    interruptNotice.set(interruptText(reporter, writer, start.cp.nextPage));
  }
  return start;
}

// Keeps the checkpoint of a run that writes to a regular file: after each
// complete listing page, its records on disk first, then the checkpoint
// that counts them; removed when the run has nothing left to continue.
// Every run keeps its tally, the parts before a --continue included, for
// the summary at its end.
class CheckpointKeeper {
 public:
  CheckpointKeeper(const Options& o, RecordWriter& writer,
                   CliReporter& reporter, const Checkpoint& cp)
      : writer_(writer),
        reporter_(reporter),
        before_(cp),
        nextPage_(cp.nextPage),
        nextNumber_(cp.nextNumber),
        failedPages_(cp.failedPages),
        path_(checkpointPath(o.output)) {}

  bool pageDone(int64_t page, int64_t count, bool listingFailed) {
    if (listingFailed) {
      failedPages_.add(page);
    }
    nextPage_ = page == INT64_MAX ? page : page + 1;
    nextNumber_ = count + 1;
    return save(wholeRun());
  }

  // The crawl gave up after the listing pages from `streakFirst` on
  // failed, one after the other: they are tried again by --continue, so
  // the checkpoint goes back to the first of them.
  void siteFailing(int64_t streakFirst) {
    Checkpoint cp = wholeRun();
    int64_t before = 0;
    for (const PageRange& r : cp.failedPages.ranges()) {
      if (r.last >= streakFirst) {
        before += r.last - std::max(r.first, streakFirst) + 1;
      }
    }
    cp.failedPages.dropFrom(streakFirst);
    cp.nextPage = streakFirst;
    cp.failures -= before;
    (void)save(cp);  // a failure is reported, and the run ends anyway
  }

  void runEnded() {
    if (!writer_.keepsCheckpoint()) {
      return;
    }
    // From here on there is nothing to continue.
    interruptNotice.set(reporter_.drawsStatusLine()
                            ? "\r\033[Kbooklist: interrupted\n"
                            : "booklist: interrupted\n");
    Error err = removeCheckpoint(path_);
    if (!err.ok()) {
      reporter_.failure(err.text());
    }
  }

  // The run so far, with this part's tally added to that of the parts
  // before it.
  Checkpoint wholeRun() const {
    Checkpoint w = before_;
    w.nextPage = nextPage_;
    w.nextNumber = nextNumber_;
    w.outputLength = writer_.length();
    w.failedPages = failedPages_;
    w.failures += reporter_.failures();
    w.records += reporter_.records();
    w.books += reporter_.books();
    w.elapsedMs += reporter_.elapsed().count();
    w.failedBooks.insert(w.failedBooks.end(), reporter_.failedBooks().begin(),
                         reporter_.failedBooks().end());
    w.skippedBooks.insert(w.skippedBooks.end(),
                          reporter_.skippedBooks().begin(),
                          reporter_.skippedBooks().end());
    return w;
  }

 private:
  bool save(const Checkpoint& cp) {
    if (!writer_.keepsCheckpoint()) {
      return true;
    }
    Error err = writer_.sync();
    if (err.ok()) {
      err = saveCheckpoint(path_, cp);
    }
    if (!err.ok()) {
      reporter_.outputFailed(err);
      return false;
    }
    interruptNotice.set(interruptText(reporter_, writer_, cp.nextPage));
    return true;
  }

  RecordWriter& writer_;
  CliReporter& reporter_;
  const Checkpoint before_;
  int64_t nextPage_;
  int64_t nextNumber_;
  PageRanges failedPages_;
  const std::string path_;
};

// Ends the run: its closing lines and the exit status.
int finishRun(const CrawlResult& result, CliReporter& reporter,
              CheckpointKeeper& keeper, const RecordWriter& writer) {
  if (result.end == CrawlEnd::kEndOfCatalogue) {
    reporter.note("page " + std::to_string(result.page) +
                  ": end of the catalogue");
  }
  const Checkpoint whole = keeper.wholeRun();
  if (result.end == CrawlEnd::kFailingSite) {
    keeper.siteFailing(result.streakFirst);
    reporter.failure(
        "gave up after " +
        std::to_string(result.page - result.streakFirst + 1) +
        " listing pages in a row failed (pages " +
        std::to_string(result.streakFirst) + " to " +
        std::to_string(result.page) + ")" +
        (writer.keepsCheckpoint()
             ? "; to try them again, run the same command with --continue"
             : ""));
  }
  reporter.finish();
  reporter.note(summaryLine(whole, whole.nextPage - whole.first));
  if (!reporter.outputError().ok()) {
    return ExitOutput;
  }
  // A run that found no book of the site did not do its work, whatever
  // the pages answered.
  return whole.failures == 0 && whole.books > 0 ? ExitOk : ExitSomeFailed;
}

// How the harvest fetches: one request at a time, or several ahead of it.
class Fetching {
 public:
  Fetching(const Options& o, FetcherRuntime& runtime, const HarvestRules& rules,
           int64_t from, CliReporter& reporter, uint64_t seed)
      : polite_(
            [&runtime](const std::string& url) { return runtime.httpGet(url); },
            retry(o), pace(o), reporter, seed) {
    if (o.parallel > 1) {
      engine_ = runtime.parallelEngine(o.parallel, &err_);
    }
    if (engine_) {
      ahead_ = std::make_unique<FetchAhead>(
          *engine_, rules, from, o.last,
          AheadSettings{o.parallel, retry(o), pace(o)}, reporter, seed);
    }
  }

  // Why the parallel engine could not be had; empty otherwise.
  const Error& err() const { return err_; }

  FetchResult fetch(const std::string& url) {
    return ahead_ ? ahead_->fetch(url) : polite_.fetch(url);
  }

 private:
  static RetrySettings retry(const Options& o) {
    return RetrySettings{o.retries, o.retryDelay, o.maxRetryWait};
  }
  static PaceSettings pace(const Options& o) {
    return PaceSettings{o.wait, o.randomWait};
  }

  PoliteFetcher polite_;
  Error err_;
  std::unique_ptr<TransferEngine> engine_;  // before ahead_, which uses it
  std::unique_ptr<FetchAhead> ahead_;
};

// A failure that the user can mend from the command line says how.
FetchResult withHint(FetchResult got) {
  if (got.untrustedIssuer) {
    got.err = Error(got.err.text() +
                    " (if the site's CA is a private one, name its "
                    "certificate with --cacert FILE)");
  }
  return got;
}

// The reader of the records went away (`booklist -o - 1 | head -2`): the
// run ends as the other tools of a pipeline (`seq`, `yes`) do, by SIGPIPE
// and without a word.
[[noreturn]] void endLikeAPipeline(CliReporter& reporter) {
  reporter.finish();
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the signal ends the process
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  installSignalHandlers();
  ParsedOptions parsed = parseOptions(argc, argv, SiteRoot);
  if (!parsed.err.ok()) {
    return usageError(parsed.err);
  }
  const Options& o = parsed.options;
  if (o.action == Action::kHelp) {
    (void)writeAll(STDOUT_FILENO, usageText(), "standard output");
    return ExitOk;
  }
  if (o.action == Action::kVersion) {
    (void)writeAll(STDOUT_FILENO, versionText(), "standard output");
    return ExitOk;
  }

  FetcherRuntime runtime(fetchSettings(o));
  if (!runtime.startError().ok()) {
    return runFailure(runtime.startError(), ExitSomeFailed);
  }
  RecordWriter writer(o.format);
  CliReporter reporter(STDERR_FILENO, o.verbosity, writer, o.first, o.last,
                       o.siteRoot,
                       o.toStdout() && ::isatty(STDOUT_FILENO) == 1);
  StartPoint start = openOutput(o, writer, reporter);
  if (start.exitStatus != ExitOk) {
    return start.exitStatus;
  }
  warnOfIgnoredProxies(reporter);
  if (o.randomWait && o.wait.count() == 0) {
    reporter.warning("--random-wait draws from --wait, which is 0: no wait");
  }
  const Checkpoint& cp = start.cp;
  CheckpointKeeper keeper(o, writer, reporter, cp);

  const HarvestRules rules = commandLineRules(o.siteRoot, !o.last);
  std::random_device seedSource;
  Fetching fetching(o, runtime, rules, cp.nextPage, reporter,
                    (uint64_t{seedSource()} << 32) | seedSource());
  if (!fetching.err().ok()) {
    return runFailure(fetching.err(), ExitSomeFailed);
  }

  int64_t count = cp.nextNumber - 1;
  CrawlResult result{CrawlEnd::kRangeDone, cp.nextPage};
  // A run that stopped after its last checkpoint has nothing left to do.
  if (!o.last || cp.nextPage <= *o.last) {
    result = crawl(
        cp.nextPage, o.last, count, rules,
        [&](const std::string& url) { return withHint(fetching.fetch(url)); },
        reporter,
        [&](int64_t page, int64_t n, bool listingFailed) {
          return keeper.pageDone(page, n, listingFailed);
        },
        o.maxFailedPages);
  }
  if (writer.readerGone()) {
    endLikeAPipeline(reporter);
  }
  if (result.end == CrawlEnd::kRangeDone ||
      result.end == CrawlEnd::kEndOfCatalogue) {
    keeper.runEnded();
  }
  return finishRun(result, reporter, keeper, writer);
}
