#include "command_line.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "checkpoint.h"
#include "cli_reporter.h"
#include "console.h"
#include "crawl.h"
#include "fetch_ahead.h"
#include "interrupt_hold.h"
#include "options.h"
#include "page_fetcher.h"
#include "page_worker.h"
#include "polite_fetcher.h"
#include "proxy_choice.h"
#include "record_writer.h"
#include "transfer_engine.h"
#include "version_info.h"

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

void onInterrupt(int sig) {
  if (handOnInterrupt(sig)) {
    return;
  }
  const InterruptNotice::Text* text = interruptNotice.current.load();
  if (text != nullptr) {
    ssize_t ignored = ::write(STDERR_FILENO, text->bytes, text->size);
    (void)ignored;
  }
  exitFromHandler(ExitInterrupted);
}

void installSignalHandlers() {
  takeInterruptsOnThisThread();
  interruptNotice.set("booklist: interrupted\n");
  struct sigaction sa = {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  // A closed output or standard error makes writes fail; they are reported.
  signal(SIGPIPE, SIG_IGN);
}

int usageError(const Error& err) {
  std::string text = "booklist: " + err.text() +
                     "\nTry 'booklist --help' for more information.\n";
  (void)writeAll(STDERR_FILENO, text, "standard error");
  return ExitUsage;
}

int runFailure(const Error& err, int status) {
  (void)writeAll(STDERR_FILENO, "booklist: " + err.text() + "\n",
                 "standard error");
  return status;
}

std::string rangeText(int64_t first, std::optional<int64_t> last) {
  return last
             ? "pages " + std::to_string(first) + " to " + std::to_string(*last)
             : "pages " + std::to_string(first) + " to the end";
}

// The checkpoint a run with `o` starts from, new or continued; the status
// to exit with when there is none to be had.
struct StartPoint {
  Checkpoint cp;
  int exitStatus = ExitOk;  // else the run cannot start
};

// Opens the output of a new run and writes its first checkpoint.
StartPoint startAfresh(const Options& o, RecordWriter& writer) {
  StartPoint start;
  start.cp =
      Checkpoint{o.siteRoot, o.format, o.first, o.last, o.first, 1, 0, 0};
  Error err = writer.create(o.output);
  if (err.ok() && !o.toStdout()) {
    err = saveCheckpoint(checkpointPath(o.output), start.cp);
  }
  if (!err.ok()) {
    start.exitStatus = runFailure(err, ExitOutput);
  }
  return start;
}

// Reads the checkpoint beside the output, checks that it belongs to the
// same run, and cuts the output back to what it says is complete.
StartPoint startFromCheckpoint(const Options& o, RecordWriter& writer) {
  StartPoint start;
  const std::string path = checkpointPath(o.output);
  auto [cp, err] = loadCheckpoint(path);
  if (err.isEof()) {
    start.exitStatus =
        usageError(Error("--continue: there is no checkpoint " + path +
                         " (the run finished, or never started)"));
    return start;
  }
  if (!err.ok()) {
    start.exitStatus = runFailure(err, ExitOutput);
    return start;
  }
  std::string differs;
  if (cp.siteRoot != o.siteRoot) {
    differs = "the site " + cp.siteRoot;
  } else if (cp.format != o.format) {
    differs = "--format " + std::string(formatName(cp.format));
  } else if (cp.first != o.first || cp.last != o.last) {
    differs = rangeText(cp.first, cp.last);
  }
  if (!differs.empty()) {
    start.exitStatus = usageError(Error(
        "--continue: " + path + " is for " + differs + "; give the same " +
        "site, format and pages as the interrupted run"));
    return start;
  }
  Error err2 = writer.resume(o.output, cp.outputLength);
  if (!err2.ok()) {
    start.exitStatus =
        runFailure(Error("--continue: " + err2.text()), ExitOutput);
    return start;
  }
  start.cp = cp;
  return start;
}

// Ends the run: the closing line of a run that met the catalogue's end,
// and the exit status.
int finishRun(const CrawlResult& result, CliReporter& reporter,
              int64_t failuresBefore) {
  if (result.end == CrawlEnd::kEndOfCatalogue) {
    reporter.note("page " + std::to_string(result.page) +
                  ": end of the catalogue");
  }
  reporter.finish();
  if (!reporter.outputError().ok()) {
    return ExitOutput;
  }
  return failuresBefore + reporter.failures() == 0 ? ExitOk : ExitSomeFailed;
}

std::string interruptText(const CliReporter& reporter, const Options& o,
                          int64_t nextPage) {
  std::string text = reporter.drawsStatusLine() ? "\r\033[K" : "";
  text += "booklist: interrupted";
  if (!o.toStdout()) {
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
  if (o.userAgent) {
    settings.userAgent = *o.userAgent;
  }
  return settings;
}

// Opens the output, new or continued, with its checkpoint.
StartPoint openOutput(const Options& o, RecordWriter& writer,
                      const CliReporter& reporter) {
  // The output and its checkpoint come into being together, so that an
  // interrupt that says how to go on always leaves a checkpoint to do so.
  InterruptHold hold;
  StartPoint start =
      o.resume ? startFromCheckpoint(o, writer) : startAfresh(o, writer);
  if (start.exitStatus == ExitOk) {
    interruptNotice.set(interruptText(reporter, o, start.cp.nextPage));
  }
  return start;
}

// Keeps the checkpoint of a run that writes to a file: after each complete
// listing page, its records on disk first, then the checkpoint that counts
// them; removed when the run has nothing left to continue.
class CheckpointKeeper {
 public:
  CheckpointKeeper(const Options& o, RecordWriter& writer,
                   CliReporter& reporter, const Checkpoint& cp)
      : o_(o),
        writer_(writer),
        reporter_(reporter),
        cp_(cp),
        failuresBefore_(cp.failures),
        path_(checkpointPath(o.output)) {}

  bool pageDone(int64_t page, int64_t count) {
    if (o_.toStdout()) {
      return true;
    }
    cp_.nextPage = page == INT64_MAX ? page : page + 1;
    cp_.nextNumber = count + 1;
    cp_.outputLength = writer_.length();
    cp_.failures = failuresBefore_ + reporter_.failures();
    Error err = writer_.sync();
    if (err.ok()) {
      err = saveCheckpoint(path_, cp_);
    }
    if (!err.ok()) {
      reporter_.outputFailed(err);
      return false;
    }
    interruptNotice.set(interruptText(reporter_, o_, cp_.nextPage));
    return true;
  }

  void runEnded() {
    if (o_.toStdout()) {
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

  int64_t failuresBefore() const { return failuresBefore_; }

 private:
  const Options& o_;
  RecordWriter& writer_;
  CliReporter& reporter_;
  Checkpoint cp_;
  const int64_t failuresBefore_;
  const std::string path_;
};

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
  CliReporter reporter(STDERR_FILENO, o.verbosity, writer, o.first, o.last);
  StartPoint start = openOutput(o, writer, reporter);
  if (start.exitStatus != ExitOk) {
    return start.exitStatus;
  }
  warnOfIgnoredProxies(reporter);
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
        [&](const std::string& url) { return fetching.fetch(url); }, reporter,
        [&](int64_t page, int64_t n) { return keeper.pageDone(page, n); });
  }
  if (result.end != CrawlEnd::kStopped) {
    keeper.runEnded();
  }
  return finishRun(result, reporter, keeper.failuresBefore());
}
