#ifndef BOOKLIST_SRC_RUN_RUN_CONSOLE_H_
#define BOOKLIST_SRC_RUN_RUN_CONSOLE_H_

// What a command-line run tells its user as it goes: it hands over what
// happened, and the console (the command line's, on standard error) words
// and shows it. The console keeps no count of its own: the run's tally
// does, and is handed over with each page. Failures, warnings and notes
// arrive worded, without the program's name.
//
//   console.beginPage(3);
//   ... console.bookRead(3, book); console.showRecords(tally.records()); ...
//   console.pageHarvested(harvest, tally);
//   console.finish();
//   console.note(summaryLine(...));

#include <cstdint>
#include <string_view>

#include "fetch/polite_fetcher.h"
#include "harvest/page_harvest.h"
#include "run/run_tally.h"

class RunConsole : public FetchObserver {
 public:
  // The run comes to listing page `page`.
  virtual void beginPage(int64_t page) = 0;
  // A book's download page was read.
  virtual void bookRead(int64_t page, const HarvestedBook& book) = 0;
  // The run has written `records` records.
  virtual void showRecords(int64_t records) = 0;
  // Listing page `harvest.page` was harvested, complete or not, and
  // `tally` counts it.
  virtual void pageHarvested(const PageHarvest& harvest,
                             const RunTally& tally) = 0;
  // Books new to the store so far (with --db).
  virtual void setNewBooks(int64_t newBooks) = 0;

  // A warning, and a plain note: neither with --quiet.
  virtual void warning(std::string_view text) = 0;
  virtual void note(std::string_view text) = 0;
  // A failure of the run itself; always shown.
  virtual void failure(std::string_view text) = 0;

  // The run's harvest is over: whatever stands on the terminal is left
  // as it is, and lines follow below it.
  virtual void finish() = 0;
  // Whether a line of the console's own stands on the terminal, which a
  // line written by anyone else must clear first.
  virtual bool drawsStatusLine() const = 0;
};

#endif  // BOOKLIST_SRC_RUN_RUN_CONSOLE_H_
