#ifndef BOOKLIST_SRC_STORE_BOOK_RECORDS_H_
#define BOOKLIST_SRC_STORE_BOOK_RECORDS_H_

// A book's records in the store: those of its download page as last read.
//
//   StoreError err =
//       putRecords(db, siteId, "4080", download, stamp, BookRow::kStored);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_db.h"
#include "store/store_values.h"

// The book's first title as a reader sees it, for its row in books; none
// for a download page without titles.
std::optional<std::string_view> firstTitle(const DownloadHarvest& download);

// How the book's row came to be: stored before this page, or added by it
// with its number of titles and first title already written, and so
// without records yet.
enum class BookRow { kStored, kJustAdded };

// Replaces the records of the book `bookID` of the site `site`, which the
// store has, with those of `download`, and keeps its number of titles and
// its first title. A record at the same title and way with the same bytes
// keeps its first sighting; the others are first seen at `stamp`. The
// records of `download` come in title order, each of a title it has (the
// caller checks). A book `row` says was just added only gets its records.
// Call within the page's write transaction.
StoreError putRecords(StoreDb& db, int64_t site, const std::string& bookID,
                      const DownloadHarvest& download, const std::string& stamp,
                      BookRow row);

#endif  // BOOKLIST_SRC_STORE_BOOK_RECORDS_H_
