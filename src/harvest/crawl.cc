#include "harvest/crawl.h"

#include <cstdint>

PageFault pageFault(PageOutcome outcome) {
  switch (outcome) {
    case PageOutcome::kListingFailed:
      return PageFault::kListing;
    case PageOutcome::kDownloadsFailed:
      return PageFault::kDownloads;
    case PageOutcome::kHarvested:
    case PageOutcome::kEndOfCatalogue:
    case PageOutcome::kStopped:
      break;
  }
  return PageFault::kNone;
}

namespace {

bool listingRefused(const PageHarvest& harvest) {
  return harvest.outcome == PageOutcome::kListingFailed &&
         !harvest.failures.empty() && harvest.failures.front().refused;
}

}  // namespace

CrawlResult crawl(int64_t from, std::optional<int64_t> last, int64_t& count,
                  const HarvestRules& rules, const FetchFunction& fetch,
                  const BookFilter& wanted, const CrawlListeners& listeners,
                  int maxFailedPages) {
  int failedInARow = 0;
  for (int64_t page = from;; ++page) {
    if (listeners.beginning) {
      listeners.beginning(page);
    }
    const PageHarvest harvest =
        harvestPage(page, rules, fetch, wanted, listeners.hook, count);
    if (listeners.harvested) {
      listeners.harvested(harvest);
    }
    if (harvest.outcome == PageOutcome::kStopped) {
      return {CrawlEnd::kStopped, page};
    }
    if (harvest.outcome == PageOutcome::kEndOfCatalogue) {
      return {CrawlEnd::kEndOfCatalogue, page};
    }
    const PageFault fault = pageFault(harvest.outcome);
    failedInARow = fault != PageFault::kNone ? failedInARow + 1 : 0;
    switch (listeners.done(harvest, count, fault)) {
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
    // Nor is one whose robots.txt disallows its listing pages: refused
    // without a request, they would go by as fast as they are counted, and
    // with no limit on failed pages nothing else would end the walk.
    if (maxFailedPages == 0 && !last && listingRefused(harvest)) {
      return {CrawlEnd::kFailingSite, page, page - (failedInARow - 1)};
    }
    // The largest page number has no next one.
    if ((last && page == *last) || page == INT64_MAX) {
      return {CrawlEnd::kRangeDone, page};
    }
  }
}
