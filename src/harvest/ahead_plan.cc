#include "harvest/ahead_plan.h"

AheadSite aheadSite(const HarvestRules& rules, BookFilter wanted) {
  AheadSite site;
  site.listingUrl = [&rules](int64_t page) { return listingUrl(rules, page); };
  site.isFailure = [&rules](const std::string& url, const FetchResult& answer) {
    return !answer.err.ok() || !statusFailure(url, answer, rules).ok();
  };
  site.afterListing = [&rules, wanted = std::move(wanted)](
                          const std::string& url, const FetchResult& answer) {
    ListingPlan plan;
    ListingReading reading = readListing(url, answer, rules);
    plan.catalogueEnds = reading.kind == ListingReading::kEndOfCatalogue;
    if (reading.kind != ListingReading::kBooks) {
      return plan;
    }
    bool anyWanted = false;
    for (std::string_view bookID : reading.bookIDs) {
      if (wanted && !wanted(bookID)) {
        continue;
      }
      anyWanted = true;
      // The worker passes by a page robots.txt disallows.
      std::string url = downloadUrl(rules, bookID);
      if (robotsRefusal(rules, url).ok()) {
        plan.downloads.push_back(std::move(url));
      }
    }
    // An open-ended run that fetches only what is new ends at a page with
    // nothing new: nothing past it goes ahead.
    if (rules.endAtMissingPage && wanted && !reading.bookIDs.empty() &&
        !anyWanted) {
      plan.catalogueEnds = true;
    }
    return plan;
  };
  site.mayFetch = [&rules](const std::string& url) {
    return robotsRefusal(rules, url).ok();
  };
  return site;
}
