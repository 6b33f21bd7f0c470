#ifndef BOOKLIST_SRC_HARVEST_AHEAD_PLAN_H_
#define BOOKLIST_SRC_HARVEST_AHEAD_PLAN_H_

// What fetching ahead needs of the harvest: the site's addresses, and the
// worker's own reading of a listing page, so that what goes ahead is what
// the worker will ask for.
//
//   FetchAhead ahead(engine, aheadSite(rules, wanted), first, last, ...);

#include <functional>
#include <string_view>

#include "fetch/fetch_ahead.h"
#include "harvest/page_harvest.h"
#include "harvest/site_rules.h"

// `rules` as fetching ahead uses them: the download pages of the books
// that `wanted`, the worker's own filter, lets through, in page order; in an
// open-ended run with `wanted`, a page with none of its books wanted ends the
// plan, as it ends the run. `rules` must outlive the result.
AheadSite aheadSite(const HarvestRules& rules, BookFilter wanted = {});

#endif  // BOOKLIST_SRC_HARVEST_AHEAD_PLAN_H_
