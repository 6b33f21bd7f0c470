#ifndef BOOKLIST_SRC_CRAWL_H_
#define BOOKLIST_SRC_CRAWL_H_

// The command line's page loop: listing pages from one page to the last of
// the range, or on to the end of the catalogue, in order.

#include <cstdint>
#include <functional>
#include <optional>

#include "page_worker.h"

enum class CrawlEnd {
  kRangeDone,       // the last page of the range was harvested
  kEndOfCatalogue,  // a page past the catalogue's end was met
  kStopped,         // the sink or the page callback stopped the crawl
};

struct CrawlResult {
  CrawlEnd end;
  int64_t page;  // the page the crawl ended at
};

// Called after each listing page is complete, whatever failed on it, with
// that page and the run's book number; false stops the crawl.
using PageDone = std::function<bool(int64_t page, int64_t count)>;

// Harvests pages `from`, `from`+1, ... up to `last` (or until a page past
// the catalogue's end when there is none), using and advancing `count`.
CrawlResult crawl(int64_t from, std::optional<int64_t> last, int64_t& count,
                  const HarvestRules& rules, const FetchFunction& fetch,
                  PageSink& sink, const PageDone& pageDone);

#endif  // BOOKLIST_SRC_CRAWL_H_
