#include "harvest/crawl.h"

#include <cstdint>

CrawlResult crawl(int64_t from, std::optional<int64_t> last, int64_t& count,
                  const HarvestRules& rules, const FetchFunction& fetch,
                  PageSink& sink, const PageDone& pageDone,
                  int maxFailedPages) {
  int failedInARow = 0;
  for (int64_t page = from;; ++page) {
    PageFault fault = PageFault::kNone;
    switch (harvestPage(page, rules, fetch, sink, count)) {
      case PageOutcome::kStopped:
        return {CrawlEnd::kStopped, page};
      case PageOutcome::kEndOfCatalogue:
        return {CrawlEnd::kEndOfCatalogue, page};
      case PageOutcome::kListingFailed:
        fault = PageFault::kListing;
        break;
      case PageOutcome::kDownloadsFailed:
        fault = PageFault::kDownloads;
        break;
      case PageOutcome::kHarvested:
      case PageOutcome::kSkipped:
        break;
    }
    failedInARow = fault != PageFault::kNone ? failedInARow + 1 : 0;
    switch (pageDone(page, count, fault)) {
      case PageVerdict::kStop:
        return {CrawlEnd::kStopped, page};
      case PageVerdict::kCaughtUp:
        return {CrawlEnd::kCaughtUp, page};
      case PageVerdict::kGoOn:
        break;
    }
    // A site that answers no listing page, or none of its download pages,
    // is not crawled for ever: without LAST nothing else would end the run.
    if (maxFailedPages > 0 && failedInARow == maxFailedPages) {
      return {CrawlEnd::kFailingSite, page, page - (failedInARow - 1)};
    }
    // The largest page number has no next one.
    if ((last && page == *last) || page == INT64_MAX) {
      return {CrawlEnd::kRangeDone, page};
    }
  }
}
