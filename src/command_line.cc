#include "command_line.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>

#include "checkpoint.h"
#include "cli_reporter.h"
#include "console.h"
#include "crawl.h"
#include "interrupt_hold.h"
#include "options.h"
#include "page_fetcher.h"
#include "page_worker.h"
#include "polite_fetcher.h"
#include "proxy_choice.h"
#include "record_writer.h"
#include "version_info.h"

namespace {

// What Ctrl-C prints before the process ends: kept ready, as a signal
// handler may only write what exists. Two buffers take turns, so the one
// being filled is never the one a handler may be reading.
struct InterruptNotice {
  std::string text[2];
  std::atomic<const std::string*> current{nullptr};
  int next = 0;

  void set(std::string message) {
    text[next] = std::move(message);
    current.store(&text[next]);
    next ^= 1;
  }
} interruptNotice;

void onInterrupt(int sig) {
  if (handOnInterrupt(sig)) {
    return;
  }
  const std::string* text = interruptNotice.current.load();
  if (text != nullptr) {
    ssize_t ignored = ::write(STDERR_FILENO, text->data(), text->size());
    (void)ignored;
  }
  _exit(ExitInterrupted);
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
    differs =
        cp.format == RecordFormat::kText ? "--format text" : "--format jsonl";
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

}  // namespace

int runCommandLine(int argc, char** argv) {
  installSignalHandlers();
  // Not a structured binding: the lambdas below capture `o`, which clang
  // before 16 refuses for a binding.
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

  FetchSettings settings;
  settings.limits.connect = o.connectTimeout;
  settings.limits.stall = o.readTimeout;
  if (o.userAgent) {
    settings.userAgent = *o.userAgent;
  }
  FetcherRuntime runtime(settings);
  if (!runtime.startError().ok()) {
    return runFailure(runtime.startError(), ExitSomeFailed);
  }
  RecordWriter writer(o.format);
  CliReporter reporter(STDERR_FILENO, o.verbosity, writer, o.first, o.last);
  StartPoint start;
  {
    // The output and its checkpoint come into being together, so that an
    // interrupt that says how to go on always leaves a checkpoint to do so.
    InterruptHold hold;
    start = o.resume ? startFromCheckpoint(o, writer) : startAfresh(o, writer);
    if (start.exitStatus == ExitOk) {
      interruptNotice.set(interruptText(reporter, o, start.cp.nextPage));
    }
  }
  if (start.exitStatus != ExitOk) {
    return start.exitStatus;
  }
  warnOfIgnoredProxies(reporter);
  Checkpoint cp = start.cp;
  const int64_t failuresBefore = cp.failures;
  const std::string cpPath = checkpointPath(o.output);

  std::random_device seed;
  PoliteFetcher fetcher(
      [&runtime](const std::string& url) { return runtime.httpGet(url); },
      RetrySettings{o.retries, o.retryDelay, o.maxRetryWait},
      PaceSettings{o.wait, o.randomWait}, reporter,
      (uint64_t{seed()} << 32) | seed());
  const HarvestRules rules = commandLineRules(o.siteRoot, !o.last);

  // After each complete listing page: its records on disk first, then the
  // checkpoint that counts them.
  PageDone pageDone = [&](int64_t page, int64_t count) {
    if (o.toStdout()) {
      return true;
    }
    cp.nextPage = page == INT64_MAX ? page : page + 1;
    cp.nextNumber = count + 1;
    cp.outputLength = writer.length();
    cp.failures = failuresBefore + reporter.failures();
    Error err1 = writer.sync();
    if (err1.ok()) {
      err1 = saveCheckpoint(cpPath, cp);
    }
    if (!err1.ok()) {
      reporter.outputFailed(err1);
      return false;
    }
    interruptNotice.set(interruptText(reporter, o, cp.nextPage));
    return true;
  };

  int64_t count = cp.nextNumber - 1;
  CrawlResult result{CrawlEnd::kRangeDone, cp.nextPage};
  // A run that stopped after its last checkpoint has nothing left to do.
  if (!o.last || cp.nextPage <= *o.last) {
    result = crawl(
        cp.nextPage, o.last, count, rules,
        [&](const std::string& url) { return fetcher.fetch(url); }, reporter,
        pageDone);
  }
  if (result.end != CrawlEnd::kStopped && !o.toStdout()) {
    // From here on there is nothing to continue.
    interruptNotice.set(reporter.drawsStatusLine()
                            ? "\r\033[Kbooklist: interrupted\n"
                            : "booklist: interrupted\n");
    Error err2 = removeCheckpoint(cpPath);
    if (!err2.ok()) {
      reporter.failure(err2.text());
    }
  }
  return finishRun(result, reporter, failuresBefore);
}
