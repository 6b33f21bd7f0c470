#ifndef BOOKLIST_SRC_HARVEST_CRAWL_H_
#define BOOKLIST_SRC_HARVEST_CRAWL_H_

// The command line's page loop: listing pages from one page to the last of
// the range, or on to the end of the catalogue, in order; it gives up on a
// site whose listing pages keep failing.

#include <cstdint>
#include <functional>
#include <optional>

#include "harvest/page_worker.h"

enum class CrawlEnd {
  kRangeDone,       // the last page of the range was harvested
  kEndOfCatalogue,  // a page past the catalogue's end was met
  kStopped,         // the hook or the page callback stopped the crawl
  kFailingSite,     // too many listing pages in a row failed
  kCaughtUp,        // the page callback found nothing new from here on
};

struct CrawlResult {
  CrawlEnd end;
  int64_t page;  // the page the crawl ended at
  // kFailingSite: the first page of the failed streak, which ends at `page`.
  int64_t streakFirst = 0;
};

// What the crawl does after a listing page.
enum class PageVerdict {
  kGoOn,
  kStop,      // something failed: the crawl stops (kStopped)
  kCaughtUp,  // the page had nothing new: the crawl ends (kCaughtUp)
};

// What failed on a listing page. Either failure makes it a failed page,
// one of a failed streak: the listing page could not be had, or it gave no
// record because a download page failed. A page with records before its
// failed download page is not failed.
enum class PageFault {
  kNone,
  kListing,    // the listing page itself failed
  kDownloads,  // a download page failed before any record of the page
};

// What a listing page failed of, by how its harvest ended.
PageFault pageFault(PageOutcome outcome);

// Called after every listing page the crawl harvests, complete or not,
// with what it yielded.
using PageHarvested = std::function<void(const PageHarvest& harvest)>;

// Called after each listing page is complete, whatever failed on it, with
// what it yielded, the run's book number and what failed on the page.
using PageDone = std::function<PageVerdict(const PageHarvest& harvest,
                                           int64_t count, PageFault fault)>;

// What the crawl tells as it goes: each page as it begins, each record
// and book (`hook`), each page harvested, then each page complete.
struct CrawlListeners {
  std::function<void(int64_t page)> beginning;
  RecordHook& hook;
  PageHarvested harvested;
  PageDone done;
};

// Harvests pages `from`, `from`+1, ... up to `last` (or until a page past
// the catalogue's end when there is none), fetching the books `wanted`
// lets through, using and advancing `count`. After `maxFailedPages` failed
// pages in a row it gives up (0: never; but without `last` it gives up at a
// listing page that robots.txt disallows, which nothing would end).
CrawlResult crawl(int64_t from, std::optional<int64_t> last, int64_t& count,
                  const HarvestRules& rules, const FetchFunction& fetch,
                  const BookFilter& wanted, const CrawlListeners& listeners,
                  int maxFailedPages);

#endif  // BOOKLIST_SRC_HARVEST_CRAWL_H_
