/*
 * Runs harvestPage over rising page numbers, carrying `count` from one to the next, until an
 * outcome, the callback or the range ends it.
 */
#include "crawl.h"

#include <cstdint>

CrawlResult crawl(int64_t from, std::optional<int64_t> last, int64_t& count,
                  const HarvestRules& rules, const FetchFunction& fetch,
                  PageSink& sink, const PageDone& pageDone) {
  // A given `last` must not be below `from`: the end test is for equality, after the page.
  for (int64_t page = from;; ++page) {
    switch (harvestPage(page, rules, fetch, sink, count)) {
      case PageOutcome::kStopped:
        return {CrawlEnd::kStopped, page};
      case PageOutcome::kEndOfCatalogue:
        return {CrawlEnd::kEndOfCatalogue, page};
      case PageOutcome::kHarvested:
      // A skipped page still reaches pageDone.
      case PageOutcome::kSkipped:
        break;
    }
    if (!pageDone(page, count)) {
      return {CrawlEnd::kStopped, page};
    }
    // The largest page number has no next one.
    if ((last && page == *last) || page == INT64_MAX) {
      return {CrawlEnd::kRangeDone, page};
    }
  }
}
