#include "cli/cli_reporter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/signal_free_thread.h"
#include "base/terminal_text.h"
#include "base/write_all.h"
#include "cli/status_line.h"
#include "http/http_status.h"
#include "run/run_summary.h"

namespace {

using Clock = std::chrono::steady_clock;

// "1.5": seconds, to the tenth.
std::string tenthsOfSeconds(std::chrono::milliseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f",
                static_cast<double>(d.count()) / 1000);
  return text;
}

size_t terminalWidth(int fd) {
  struct winsize ws = {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) {
    return ws.ws_col;
  }
  return 80;
}

// The status line is redrawn at most this often, except when a page ends.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Clears the terminal line the cursor is on.
constexpr std::string_view kClearLine = "\r\033[K";

}  // namespace

std::string withAddress(const std::string& url, const Error& err) {
  if (err.text().starts_with("Get ")) {
    return err.text();
  }
  return "Get " + url + ": " + err.text();
}

CliReporter::CliReporter(int errFd, Verbosity verbosity, int64_t first,
                         std::optional<int64_t> last, std::string siteRoot,
                         bool recordsToTerminal)
    : errFd_(errFd),
      verbosity_(verbosity),
      last_(last),
      siteRoot_(std::move(siteRoot)),
      // Records on the same terminal would run into the line.
      statusLine_(verbosity != Verbosity::kQuiet && ::isatty(errFd) == 1 &&
                  !recordsToTerminal),
      start_(Clock::now()),
      lastPageEnd_(start_),
      first_(first) {
  // Without a thread to tick, the line is drawn as the run moves on.
  if (statusLine_) {
    (void)startSignalFreeThread(ticker_, [this] { tick(); });
  }
}

CliReporter::~CliReporter() {
  stopTicking();
}

void CliReporter::setRetries(int retries) {
  std::lock_guard lock(mutex_);
  retries_ = retries;
}

void CliReporter::setNewBooks(int64_t newBooks) {
  std::lock_guard lock(mutex_);
  newBooks_ = newBooks;
}

// The status line's clock: a redraw a second while the line stands.
void CliReporter::tick() {
  std::unique_lock lock(mutex_);
  while (!stopTicking_) {
    ticked_.wait_for(lock, std::chrono::seconds(1));
    if (!stopTicking_ && statusLine_) {
      drawStatus(true);
    }
  }
}

void CliReporter::stopTicking() {
  {
    std::lock_guard lock(mutex_);
    stopTicking_ = true;
  }
  ticked_.notify_all();
  if (ticker_.joinable()) {
    ticker_.join();
  }
}

void CliReporter::printLine(std::string_view text) {
  std::string line;
  if (statusLine_) {
    line += kClearLine;
  }
  line += "booklist: ";
  // Messages quote the server's bytes: addresses, causes, names.
  line += terminalText(text);
  line += '\n';
  // Standard error that is gone loses the line; the harvest goes on.
  (void)writeAll(errFd_, line, "standard error");
  if (statusLine_) {
    drawStatus(true);
  }
}

std::vector<std::string> CliReporter::statusFields() const {
  // "page 12 (3 of 10)" within a range, "page 12" when open-ended.
  std::vector<std::string> fields = {"page " + std::to_string(page_)};
  if (last_) {
    fields[0] += " (" + std::to_string(page_ - first_ + 1) + " of " +
                 std::to_string(*last_ - first_ + 1) + ")";
  }
  fields.push_back(std::to_string(records_) +
                   (records_ == 1 ? " record" : " records"));
  if (newBooks_) {
    fields.push_back(std::to_string(*newBooks_) + " new");
  }
  fields.push_back(std::to_string(failures_) +
                   (failures_ == 1 ? " failure" : " failures"));
  const Clock::time_point now = Clock::now();
  if (last_) {
    std::optional<int64_t> left =
        pace_.secondsLeft(*last_ - first_ + 1 - pagesDone_,
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              now - lastPageEnd_));
    if (left) {
      fields.push_back(shortDuration(*left) + " left");
    }
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
  fields.push_back(shortDuration(elapsed.count()) + " elapsed");
  if (!waitText_.empty() && now < waitUntil_) {
    // What the run waits for comes second: it tells why nothing moves.
    auto left = std::chrono::ceil<std::chrono::seconds>(waitUntil_ - now);
    fields.insert(fields.begin() + 1,
                  waitText_ + " in " + shortDuration(left.count()));
  }
  if (interval_.count() > 0) {
    fields.push_back("pace " + tenthsOfSeconds(interval_) + "s");
  }
  return fields;
}

void CliReporter::drawStatus(bool force) {
  if (!statusLine_) {
    return;
  }
  Clock::time_point now = Clock::now();
  if (!force && now - lastDraw_ < kRedrawInterval) {
    return;
  }
  lastDraw_ = now;
  std::vector<std::string> fields = statusFields();
  for (std::string& field : fields) {
    field = terminalText(field);
  }
  // One column is left free, so the cursor never wraps to the next line;
  // on a narrow terminal the last fields give way first.
  std::string text = fitFields(fields, terminalWidth(errFd_) - 1);
  (void)writeAll(errFd_, std::string(kClearLine) + text, "standard error");
}

void CliReporter::beginPage(int64_t page) {
  std::lock_guard lock(mutex_);
  if (pagesAtStart_ < 0) {
    // A continued run starts after the pages done before it.
    pagesAtStart_ = page - first_;
    pagesDone_ = pagesAtStart_;
  }
  page_ = page;
  drawStatus(true);
}

void CliReporter::pageHarvested(const PageHarvest& harvest,
                                const RunTally& tally) {
  std::lock_guard lock(mutex_);
  const std::string p = std::to_string(harvest.page);
  failures_ = tally.failures();
  records_ = tally.records();
  if (harvest.noBooksLink) {
    noBooks(harvest.page, *harvest.noBooksLink, harvest.endOfCatalogue,
            tally.books());
  }
  for (const PageFailure& failure : harvest.failures) {
    // A page robots.txt refused was not asked for: its failure names no
    // request, and the harvest of its listing page went on.
    const std::string cause = failure.refused
                                  ? failure.err.text()
                                  : withAddress(failure.url, failure.err);
    switch (failure.kind) {
      case PageFailure::kListing:
        printLine("page " + p + ": " + cause);
        break;
      case PageFailure::kDownload:
        printLine("page " + p + ", book " + failure.bookID + ": " + cause +
                  (failure.refused ? "" : " (rest of page " + p + " skipped)"));
        break;
      case PageFailure::kNumbersRunOut:
        printLine("page " + p + ", book " + failure.bookID +
                  ": no book number is left after " +
                  std::to_string(INT64_MAX));
        break;
    }
    // Said once: every page after it would say the same.
    if (failure.failureKind == FailureKind::kRefused && !loginAdvised_) {
      loginAdvised_ = true;
      note("the site refused the request, and may want a login: " +
           loginAdvice());
    }
  }
  ++pagesDone_;
  const Clock::time_point now = Clock::now();
  pace_.pageTook(std::chrono::duration_cast<std::chrono::milliseconds>(
      now - lastPageEnd_));
  lastPageEnd_ = now;
  drawStatus(true);
}

void CliReporter::noBooks(int64_t page, std::string_view sampleLink,
                          bool endOfCatalogue, int64_t booksSoFar) {
  // The page that ends a catalogue names no book by nature; it tells
  // something only when no page before it did.
  if (endOfCatalogue && booksSoFar > 0) {
    return;
  }
  warning("page " + std::to_string(page) + ": no book of " + siteRoot_ +
          " on the listing page; " +
          (sampleLink.empty() ? std::string("it has no link")
                              : "it links to " + std::string(sampleLink)));
}

void CliReporter::showRecords(int64_t records) {
  std::lock_guard lock(mutex_);
  records_ = records;
  drawStatus(false);
}

void CliReporter::bookRead(int64_t page, const HarvestedBook& book) {
  if (book.records.empty()) {
    warning("page " + std::to_string(page) + ", book " + book.bookID +
            ": no record on the download page");
  }
}

void CliReporter::request(const std::string& url, long status, const Error& err,
                          std::chrono::milliseconds took) {
  std::lock_guard lock(mutex_);
  waitText_.clear();  // the retry waited for has been sent
  if (verbosity_ != Verbosity::kVerbose) {
    return;
  }
  // The line names the address once: a failure's own "Get <url>: " goes.
  std::string outcome = err.ok() ? statusLine(status) : withAddress(url, err);
  if (const std::string prefix = "Get " + url + ": ";
      outcome.starts_with(prefix)) {
    outcome.erase(0, prefix.size());
  }
  printLine("GET " + url + ": " + outcome + " (" +
            std::to_string(took.count()) + " ms)");
}

void CliReporter::retry(const std::string& url, std::string_view why,
                        int attempt, std::chrono::milliseconds wait,
                        WaitCause cause) {
  std::lock_guard lock(mutex_);
  // The status line says what the run waits for, and for how long.
  waitText_ = "retry " + std::to_string(attempt) + " of " +
              std::to_string(std::max(retries_, attempt));
  waitUntil_ = Clock::now() + wait;
  switch (cause) {
    case WaitCause::kRetryAfter:
      waitText_ += " (Retry-After)";
      break;
    case WaitCause::kPace:
      waitText_ += " (slowed pace)";
      break;
    case WaitCause::kBackoff:
      break;
  }
  drawStatus(true);
  if (verbosity_ != Verbosity::kVerbose) {
    return;
  }
  printLine("retry " + std::to_string(attempt) + " of " + url + " in " +
            tenthsOfSeconds(wait) + " s: " + std::string(why));
}

void CliReporter::pace(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  interval_ = interval;
  drawStatus(false);
}

void CliReporter::warning(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (verbosity_ == Verbosity::kQuiet) {
    return;
  }
  printLine("warning: " + std::string(text));
}

void CliReporter::note(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (verbosity_ == Verbosity::kQuiet) {
    return;
  }
  printLine(text);
}

void CliReporter::failure(std::string_view text) {
  std::lock_guard lock(mutex_);
  printLine(text);
}

void CliReporter::finish() {
  stopTicking();
  std::lock_guard lock(mutex_);
  if (!statusLine_) {
    return;
  }
  drawStatus(true);
  (void)writeAll(errFd_, "\n", "standard error");
  statusLine_ = false;
}
