#ifndef BOOKLIST_SRC_HARVEST_PAGE_HARVEST_H_
#define BOOKLIST_SRC_HARVEST_PAGE_HARVEST_H_

// What harvesting one listing page yielded, as a value: the books the page
// names, in its order, each with the titles of its download page and their
// records; what failed; and how the page ended. The worker returns it
// (page_worker.h); the run commits it and each face words it.
//
//   PageHarvest got = harvestPage(page, rules, fetch, wanted, hook, count);
//   for (const HarvestedBook& book : got.books) ...
//
// While the page is harvested, a RecordHook hears of each record as it is
// made, so that a face can write it at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "harvest/book_record.h"
#include "http/fetch_result.h"

// How the harvest of a listing page ended.
enum class PageOutcome {
  kHarvested,        // fetched and searched, whatever failed on the way
  kListingFailed,    // its listing page could not be had
  kDownloadsFailed,  // a download page failed, and the page gave no record
  kEndOfCatalogue,   // only with endAtMissingPage
  kStopped,          // the hook refused a record, or the numbers ran out
};

// A record of a title: one of its ways.
struct HarvestedRecord {
  size_t titleIndex = 0;  // into HarvestedBook::titles
  // A link record: the cloud-disk link. A key record: the site's key
  // address for the book. As the record has it, byte for byte.
  std::string link;
  // A key record's extraction code; none for a link record.
  std::optional<std::string> code;
};

// What became of a book the listing page names.
enum class BookFate {
  kRead,     // its download page was read: titles and records below
  kFailed,   // its download page could not be had, or robots.txt refused it
  kSkipped,  // not fetched: a download page before it on the page failed
  kLeftOut,  // not fetched: the book filter left it out (a known book)
  kUnread,   // not reached: the harvest stopped before it
};

struct HarvestedBook {
  std::string bookID;
  BookFate fate = BookFate::kUnread;
  // kRead: every title of the download page, as on the page (from after
  // "《" to the anchor's end), with records or without, in page order; the
  // first takes `firstNumber`, each next one the number after.
  std::vector<std::string> titles;
  int64_t firstNumber = 0;
  // kRead: in the order they were made: by title, then way.
  std::vector<HarvestedRecord> records;
};

// A failure on the page, with its cause.
struct PageFailure {
  enum Kind {
    kListing,        // the listing page at `url`
    kDownload,       // the download page at `url` of `bookID`
    kNumbersRunOut,  // a title of `bookID` came after the number INT64_MAX
  };
  Kind kind = kListing;
  std::string bookID;
  std::string url;
  Error err;
  // What failed: the network, the certificate check, the server's answer.
  FailureKind failureKind = FailureKind::kOther;
  // robots.txt disallows the page: it was not fetched, and the harvest of
  // the listing page goes on past it.
  bool refused = false;
};

struct PageHarvest {
  int64_t page = 0;
  PageOutcome outcome = PageOutcome::kHarvested;
  // Every book the listing page names, in its order, once per naming.
  std::vector<HarvestedBook> books;
  std::vector<PageFailure> failures;
  // The page answered but named no book of the site: a link it does have
  // (a title anchor's, else any), "" when it has none.
  std::optional<std::string> noBooksLink;
  // The rules take the page as the end of the catalogue.
  bool endOfCatalogue = false;
};

// Hears of what a page yields while it is harvested.
class RecordHook {
 public:
  virtual ~RecordHook() = default;
  // A record as it is made; false stops the harvest at once (kStopped).
  virtual bool record(const BookRecord& rec) = 0;
  // A book's download page was read and all its records made.
  virtual void bookRead(int64_t page, const HarvestedBook& book) {
    (void)page, (void)book;
  }
};

// Which books the worker fetches; all when empty. A book it leaves out is
// not fetched and takes no number.
using BookFilter = std::function<bool(std::string_view bookID)>;

// The IDs of the books of `harvest` that met `fate`, in page order.
std::vector<std::string> booksOfFate(const PageHarvest& harvest, BookFate fate);

// The page named books, and the filter left out every one.
bool allLeftOut(const PageHarvest& harvest);

#endif  // BOOKLIST_SRC_HARVEST_PAGE_HARVEST_H_
