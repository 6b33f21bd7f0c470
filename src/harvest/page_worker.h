#ifndef BOOKLIST_SRC_HARVEST_PAGE_WORKER_H_
#define BOOKLIST_SRC_HARVEST_PAGE_WORKER_H_

// The listing page worker: turns one listing page of the catalogue site and
// the download pages of its books into numbered records, and says what
// failed on the way. It words nothing itself: it returns a PageHarvest.
//
//   PageHarvest got = harvestPage(page, rules, fetch, wanted, hook, count);
//   if (got.outcome == PageOutcome::kStopped) ...

#include <cstdint>
#include <functional>
#include <string>

#include "harvest/page_harvest.h"
#include "harvest/site_rules.h"
#include "http/fetch_result.h"

using FetchFunction = std::function<FetchResult(const std::string& url)>;

// Harvests listing page `idx`: fetches it and the download pages of those
// of its books that `wanted` lets through, through `fetch`, tells `hook`
// of each record as it is made, and returns what the page yielded. `count`
// is the run's book number, used and advanced by every title found.
PageHarvest harvestPage(int64_t idx, const HarvestRules& rules,
                        const FetchFunction& fetch, const BookFilter& wanted,
                        RecordHook& hook, int64_t& count);

#endif  // BOOKLIST_SRC_HARVEST_PAGE_WORKER_H_
