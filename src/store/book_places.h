#ifndef BOOKLIST_SRC_STORE_BOOK_PLACES_H_
#define BOOKLIST_SRC_STORE_BOOK_PLACES_H_

// Where the books of a listing page go in the store's order of a site (its
// places, place_order.h) and on its listing pages: new books between the
// books around them on the page, books that stand elsewhere than the page
// says moved there, each book's page and position where the page has it.
// docs/store.md ("The catalogue's order") tells the rules.
//
//   std::vector<PageBook> books = ...;  // the page's books, each once
//   StoreError err =
//       placeBooks(db, siteId, runKey, runId, page, books, stamp);
//   // books[i].place, .known: as the store had them before the page

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_db.h"
#include "store/store_values.h"

// A book of the page being put: named once, where it was named last.
struct PageBook {
  const std::string* id;
  int64_t position;                 // on the listing page, from 0
  const DownloadHarvest* download;  // the last one read, if any
  // Filled in by placeBooks, as the store had them before the page:
  std::optional<int64_t> place;  // none for a book new to the store
  bool known = false;            // with its download page read
};

// Places `books`, the books of `page` (of the site `site`) in page order,
// as the run `runKey` (row `runId` of the runs table) puts it: adds the
// new ones, first seen by that run, moves those that moved,
// and writes each book's page, position and last sighting (`stamp`). Spreads
// the site's places out again when there is no room between two of them.
// Call within the page's write transaction: on failure, part may be
// written.
StoreError placeBooks(StoreDb& db, int64_t site, std::string_view runKey,
                      int64_t runId, const ListingPage& page,
                      std::vector<PageBook>& books, const std::string& stamp);

#endif  // BOOKLIST_SRC_STORE_BOOK_PLACES_H_
