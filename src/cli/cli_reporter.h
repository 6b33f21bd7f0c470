#ifndef BOOKLIST_SRC_CLI_CLI_REPORTER_H_
#define BOOKLIST_SRC_CLI_CLI_REPORTER_H_

// What the command line tells its user, on standard error: a line per
// failure with its cause, warnings, and (with --verbose) a line per request;
// on a terminal also a status line that rewrites itself. It words what
// the run hands it and keeps no count of its own: the run's tally
// (run_tally.h) does. At the end of the run comes the summary (see
// run_summary.h). Lines as they stand:
//
// clang-format off
//   booklist: page 3: Get https://books.example/page/3: 503 Service Unavailable
//   booklist: page 3, book 1234: Get <address>: unexpected EOF (rest of page 3 skipped)
//   booklist: warning: page 3, book 1234: no record on the download page
//   booklist: page 4: Get https://books.example/page/4: 403 Forbidden
//   booklist: the site refused the request, and may want a login: give one with -b FILE ...
// clang-format on

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/status_line.h"
#include "harvest/page_harvest.h"
#include "run/run_console.h"
#include "run/run_options.h"
#include "run/run_tally.h"

class CliReporter : public RunConsole {
 public:
  // `errFd` is standard error's descriptor; the status line is drawn only
  // when it is a terminal, `verbosity` is not quiet and the records do not
  // show on that terminal too. The range runs from `first` to `last`, or
  // on to the end when there is no `last`; the links of `siteRoot` are
  // the ones looked for.
  CliReporter(int errFd, Verbosity verbosity, int64_t first,
              std::optional<int64_t> last, std::string siteRoot,
              bool recordsToTerminal);
  // Stops the status line's clock.
  ~CliReporter() override;
  CliReporter(const CliReporter&) = delete;
  CliReporter& operator=(const CliReporter&) = delete;

  // The retries a request has, for the status line's "retry 1 of 2".
  void setRetries(int retries);
  // Books new to the store so far, for the status line (with --db).
  void setNewBooks(int64_t newBooks) override;

  // The run comes to listing page `page`.
  void beginPage(int64_t page) override;
  // Listing page `harvest.page` was harvested, complete or not, and
  // `tally` counts it: its failures and warnings are said.
  void pageHarvested(const PageHarvest& harvest,
                     const RunTally& tally) override;
  // The run has written `records` records.
  void showRecords(int64_t records) override;
  // A book's download page was read: one without record gets a warning
  // at once.
  void bookRead(int64_t page, const HarvestedBook& book) override;

  // FetchObserver: a line per request and per retry with --verbose; the
  // pace on the status line.
  void request(const std::string& url, long status, const Error& err,
               std::chrono::milliseconds took) override;
  void retry(const std::string& url, std::string_view why, int attempt,
             std::chrono::milliseconds wait, WaitCause cause) override;
  void pace(std::chrono::milliseconds interval) override;

  // A warning (not with --quiet) and a plain note (likewise).
  void warning(std::string_view text) override;
  void note(std::string_view text) override;
  // A failure of the run itself; always shown.
  void failure(std::string_view text) override;

  // Ends the status line, leaving its last state on the terminal.
  void finish() override;

  // The status line is redrawn at least once a second while it stands, by
  // a thread of its own, so that its clock runs and it says what the run
  // waits for during a long wait. Every method but the getters takes the
  // reporter's lock; the getters are for the thread that runs the harvest,
  // the only one that changes what they read.

  bool drawsStatusLine() const override { return statusLine_; }

 private:
  void printLine(std::string_view text);
  void noBooks(int64_t page, std::string_view sampleLink, bool endOfCatalogue,
               int64_t booksSoFar);
  void drawStatus(bool force);
  std::vector<std::string> statusFields() const;
  void tick();
  void stopTicking();

  int errFd_;
  Verbosity verbosity_;
  std::optional<int64_t> last_;
  std::string siteRoot_;
  bool statusLine_;
  int64_t pagesAtStart_ = -1;  // pages done before this process began
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastPageEnd_;
  PaceEstimate pace_;
  std::chrono::steady_clock::time_point lastDraw_;
  int64_t first_;
  int64_t page_ = 0;
  int64_t pagesDone_ = 0;
  // What the status line shows of the run's tally.
  int64_t records_ = 0;
  int failures_ = 0;
  std::chrono::milliseconds interval_{0};  // the slowed pace, if any
  int retries_ = 0;
  std::optional<int64_t> newBooks_;  // with a store
  bool loginAdvised_ = false;        // once a run
  // The retry the run waits for, and until when.
  std::string waitText_;
  std::chrono::steady_clock::time_point waitUntil_;

  std::recursive_mutex mutex_;
  std::condition_variable_any ticked_;
  bool stopTicking_ = false;
  std::thread ticker_;  // last: it starts once the rest is made
};

// `err` with the address it concerns: errors of a response body do not
// name it themselves ("unexpected EOF" becomes "Get <url>: unexpected EOF").
std::string withAddress(const std::string& url, const Error& err);

#endif  // BOOKLIST_SRC_CLI_CLI_REPORTER_H_
