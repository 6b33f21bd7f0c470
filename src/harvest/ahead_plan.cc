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
    for (std::string_view bookID : reading.bookIDs) {
      if (!wanted || wanted(bookID)) {
        plan.downloads.push_back(downloadUrl(rules, bookID));
      }
    }
    // An open-ended run that fetches only what is new ends at a page with
    // nothing new: nothing past it goes ahead.
    if (rules.endAtMissingPage && wanted && !reading.bookIDs.empty() &&
        plan.downloads.empty()) {
      plan.catalogueEnds = true;
    }
    return plan;
  };
  return site;
}
