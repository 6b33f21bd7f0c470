#ifndef BOOKLIST_SRC_RUN_RUN_HOOK_H_
#define BOOKLIST_SRC_RUN_RUN_HOOK_H_

// How a command-line run takes what its pages yield: each record is
// written to the output as it is made and counted, each book read is
// counted by the store's books (with --db), and each page's harvest goes
// to the tally, then to the console to be worded.
//
//   RunHook hook(writer, tally, console, books);
//   PageHarvest got = harvestPage(page, rules, fetch, wanted, hook, count);
//   hook.pageHarvested(got);

#include <cstdint>

#include "harvest/page_harvest.h"
#include "output/record_writer.h"
#include "run/run_console.h"
#include "run/run_tally.h"
#include "run/store_books.h"

class RunHook : public RecordHook {
 public:
  // All must outlive the hook; `books` is null without a store.
  RunHook(RecordWriter& writer, RunTally& tally, RunConsole& console,
          StoreBooks* books);

  // RecordHook: false when the output could not take the record (the
  // tally keeps why and the console says it, unless its reader went
  // away).
  bool record(const BookRecord& rec) override;
  void bookRead(int64_t page, const HarvestedBook& book) override;

  // Listing page `harvest.page` was harvested, complete or not.
  void pageHarvested(const PageHarvest& harvest);

 private:
  RecordWriter& writer_;
  RunTally& tally_;
  RunConsole& console_;
  StoreBooks* books_;
};

#endif  // BOOKLIST_SRC_RUN_RUN_HOOK_H_
