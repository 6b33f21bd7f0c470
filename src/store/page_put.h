#ifndef BOOKLIST_SRC_STORE_PAGE_PUT_H_
#define BOOKLIST_SRC_STORE_PAGE_PUT_H_

// Putting a harvested listing page into the store: its books, their
// records, and the run's resume state, in one transaction.
//
//   PutResult put = putListingPage(db, runKey, page, checkpoint);
//   if (!put.err.ok()) { ... the store is as before the call ... }

#include <string_view>

#include "store/store_db.h"
#include "store/store_values.h"

// CatalogueStore::putPage on an open store that may write: a page that
// breaks the contract (no run key, no site, a book without an ID, records
// out of title order or of a title the page has not) is refused with
// kInvalid, and nothing is written.
PutResult putListingPage(StoreDb& db, std::string_view runKey,
                         const ListingPage& page, std::string_view resumeState);

#endif  // BOOKLIST_SRC_STORE_PAGE_PUT_H_
