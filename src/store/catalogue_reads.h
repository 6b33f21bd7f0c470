#ifndef BOOKLIST_SRC_STORE_CATALOGUE_READS_H_
#define BOOKLIST_SRC_STORE_CATALOGUE_READS_H_

// What the store gives back of a site's catalogue: the books it need not
// fetch again, every record in the catalogue's order (the dump), and the
// counts. A site the store does not have has none of each.
//
//   StoreError err = dumpSite(db, site, [&](const DumpedRecord& rec) {
//     ... write rec ...
//     return true;  // false stops
//   });

#include <functional>
#include <string_view>

#include "store/store_db.h"
#include "store/store_values.h"

// CatalogueStore::knownBooks, ::dump and ::counts on an open store.
KnownBooks readKnownBooks(StoreDb& db, std::string_view site,
                          std::string_view runKey);
StoreError dumpSite(StoreDb& db, std::string_view site,
                    const std::function<bool(const DumpedRecord&)>& each);
StoreCounts countSite(StoreDb& db, std::string_view site);
// CatalogueStore::latestUpdate.
LatestUpdate readLatestUpdate(StoreDb& db, std::string_view site);
// CatalogueStore::sitesWithRecords.
SiteList readSitesWithRecords(StoreDb& db);

#endif  // BOOKLIST_SRC_STORE_CATALOGUE_READS_H_
