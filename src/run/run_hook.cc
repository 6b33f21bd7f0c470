#include "run/run_hook.h"

RunHook::RunHook(RecordWriter& writer, RunTally& tally, RunConsole& console,
                 StoreBooks* books)
    : writer_(writer), tally_(tally), console_(console), books_(books) {}

bool RunHook::record(const BookRecord& rec) {
  Error err = writer_.write(rec);
  if (!err.ok()) {
    // A reader that went away, as `head` does, wants no more and no word.
    if (!writer_.readerGone()) {
      tally_.outputFailed(err);
      console_.failure(err.text());
    }
    return false;
  }
  tally_.recordWritten();
  console_.showRecords(tally_.records());
  return true;
}

void RunHook::bookRead(int64_t page, const HarvestedBook& book) {
  // At once: with --new, a book named again later on the page is known.
  if (books_ != nullptr) {
    books_->bookRead(book);
  }
  console_.bookRead(page, book);
}

void RunHook::pageHarvested(const PageHarvest& harvest) {
  // A book read on a page the harvest stopped on, before the hook heard
  // of it, is new to the store all the same.
  if (books_ != nullptr) {
    for (const HarvestedBook& book : harvest.books) {
      if (book.fate == BookFate::kRead) {
        books_->bookRead(book);
      }
    }
  }
  tally_.pageHarvested(harvest);
  console_.pageHarvested(harvest, tally_);
}
