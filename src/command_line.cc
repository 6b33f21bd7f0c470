#include "command_line.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "cli_reporter.h"
#include "console.h"
#include "crawl.h"
#include "options.h"
#include "page_fetcher.h"
#include "page_worker.h"
#include "record_writer.h"
#include "version_info.h"

namespace {

using Clock = std::chrono::steady_clock;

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

void onInterrupt(int) {
  const std::string* text = interruptNotice.current.load();
  if (text != nullptr) {
    ssize_t ignored = ::write(STDERR_FILENO, text->data(), text->size());
    (void)ignored;
  }
  _exit(ExitInterrupted);
}

void installSignalHandlers() {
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

// Ends the run: the closing line of a run that met the catalogue's end,
// and the exit status.
int finishRun(const CrawlResult& result, CliReporter& reporter) {
  if (result.end == CrawlEnd::kEndOfCatalogue) {
    reporter.note("page " + std::to_string(result.page) +
                  ": end of the catalogue");
  }
  reporter.finish();
  if (!reporter.outputError().ok()) {
    return ExitOutput;
  }
  return reporter.failures() == 0 ? ExitOk : ExitSomeFailed;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  installSignalHandlers();
  auto [o, err] = parseOptions(argc, argv, SiteRoot);
  if (!err.ok()) {
    return usageError(err);
  }
  if (o.action == Action::kHelp) {
    (void)writeAll(STDOUT_FILENO, usageText(), "standard output");
    return ExitOk;
  }
  if (o.action == Action::kVersion) {
    (void)writeAll(STDOUT_FILENO, versionText(), "standard output");
    return ExitOk;
  }

  FetcherRuntime runtime;
  RecordWriter writer(o.format);
  Error err1 = writer.create(o.output);
  if (!err1.ok()) {
    (void)writeAll(STDERR_FILENO, "booklist: " + err1.text() + "\n",
                   "standard error");
    return ExitOutput;
  }
  CliReporter reporter(STDERR_FILENO, o.verbosity, writer, o.first, o.last);
  interruptNotice.set("\nbooklist: interrupted\n");

  const HarvestRules rules = commandLineRules(o.siteRoot, !o.last);
  FetchFunction fetch = [&](const std::string& url) {
    Clock::time_point start = Clock::now();
    FetchResult got = httpGet(url);
    reporter.request(url, got.status, got.err,
                     std::chrono::duration_cast<std::chrono::milliseconds>(
                         Clock::now() - start));
    return got;
  };
  int64_t count = 0;
  CrawlResult result = crawl(o.first, o.last, count, rules, fetch, reporter,
                             [](int64_t, int64_t) { return true; });
  return finishRun(result, reporter);
}
