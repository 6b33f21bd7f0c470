#ifndef BOOKLIST_SRC_HARVEST_PAGE_WORKER_H_
#define BOOKLIST_SRC_HARVEST_PAGE_WORKER_H_

// The listing page worker: turns one listing page of the catalogue site and
// the download pages of its books into numbered records, and says what
// failed on the way. It words nothing itself: a PageSink does.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "harvest/book_record.h"
#include "harvest/site_rules.h"
#include "http/fetch_result.h"

// Receives, in page order, what harvesting a listing page yields. Each face
// of the program words it in its own way.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // Called before the listing page is fetched; false skips the page (the
  // sink has said why).
  virtual bool beginPage(int64_t page) = 0;
  // Called after every page that beginPage let through.
  virtual void endPage(int64_t page) = 0;
  // The listing page at `url` could not be had; the page is given up.
  virtual void listingFailed(int64_t page, const std::string& url,
                             const Error& err) = 0;
  // The download page at `url` could not be had; the rest of the listing
  // page is given up.
  virtual void downloadFailed(int64_t page, std::string_view bookID,
                              const std::string& url, const Error& err) = 0;
  // A record to write; false stops the harvest at once.
  virtual bool record(const BookRecord& rec) = 0;
  // A download page that yielded no record.
  virtual void noRecord(int64_t page, std::string_view bookID) = 0;
  // A title was found after the book numbers ran out (the last one given
  // was INT64_MAX): the harvest stops, as no number is left for it.
  virtual void numbersRunOut(int64_t page, std::string_view bookID) = 0;

  // Events a sink may leave unheard.
  //
  // The listing page was read: it names these books, in its order.
  virtual void booksListed(int64_t page,
                           const std::vector<std::string_view>& bookIDs) {
    (void)page, (void)bookIDs;
  }
  // Whether the book is to be fetched; false leaves it out of this
  // harvest: it is not fetched and takes no number (a book the run has
  // already, say).
  virtual bool wantBook(int64_t page, std::string_view bookID) {
    (void)page, (void)bookID;
    return true;
  }
  // The book's download page was read: its titles, in page order, take
  // the numbers from `firstNumber` on. Its records follow.
  virtual void bookRead(int64_t page, std::string_view bookID,
                        const std::vector<std::string_view>& titles,
                        int64_t firstNumber) {
    (void)page, (void)bookID, (void)titles, (void)firstNumber;
  }
  // The listing page answered but named no book of the site: `sampleLink`
  // is a link the page does have (a title anchor's, else any), "" when it
  // has none. `endOfCatalogue`: the rules take such a page as the end.
  virtual void noBooks(int64_t page, std::string_view sampleLink,
                       bool endOfCatalogue) {
    (void)page, (void)sampleLink, (void)endOfCatalogue;
  }
  // The download page of a book failed, so these books of the listing page
  // after it are not fetched.
  virtual void booksSkipped(int64_t page,
                            const std::vector<std::string_view>& bookIDs) {
    (void)page, (void)bookIDs;
  }
};

enum class PageOutcome {
  kHarvested,        // fetched and searched, whatever failed on the way
  kSkipped,          // beginPage refused it
  kListingFailed,    // its listing page could not be had
  kDownloadsFailed,  // a download page failed before the page gave a record
  kEndOfCatalogue,   // only with endAtMissingPage
  kStopped,          // the sink refused a record, or the numbers ran out
};

using FetchFunction = std::function<FetchResult(const std::string& url)>;

// Harvests listing page `idx`: fetches it and each of its books' download
// pages through `fetch`, and tells `sink` what they yield. `count` is the
// run's book number, used and advanced by every title found.
PageOutcome harvestPage(int64_t idx, const HarvestRules& rules,
                        const FetchFunction& fetch, PageSink& sink,
                        int64_t& count);

#endif  // BOOKLIST_SRC_HARVEST_PAGE_WORKER_H_
