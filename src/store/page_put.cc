#include "store/page_put.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "store/book_places.h"
#include "store/book_records.h"
#include "store/run_progress.h"

namespace {

// Why `page` cannot be put; empty when it can. A record of a title the book
// does not have would take another book's number in every dump after it.
std::string misuseOf(std::string_view runKey, const ListingPage& page) {
  if (runKey.empty()) {
    return "no run key";
  }
  if (page.site.empty()) {
    return "no site";
  }
  for (const ListedBook& b : page.books) {
    if (b.bookID.empty()) {
      return "a book without an ID";
    }
    if (!b.download) {
      continue;
    }
    size_t previous = 0;
    for (const StoredRecord& r : b.download->records) {
      if (r.titleIndex >= b.download->titles.size() ||
          r.titleIndex < previous) {
        return "book " + b.bookID + ": a record of title " +
               std::to_string(r.titleIndex) + " out of order or of " +
               std::to_string(b.download->titles.size()) + " titles";
      }
      previous = r.titleIndex;
    }
  }
  return "";
}

// The books a page names, each once, in page order: where it was named
// last, with the download page read last.
std::vector<PageBook> booksOf(const ListingPage& page) {
  std::unordered_map<std::string_view, size_t> last;
  std::unordered_map<std::string_view, const DownloadHarvest*> download;
  for (size_t i = 0; i < page.books.size(); ++i) {
    const ListedBook& b = page.books[i];
    last[b.bookID] = i;
    if (b.download) {
      download[b.bookID] = &*b.download;
    }
  }
  std::vector<PageBook> books;
  for (size_t i = 0; i < page.books.size(); ++i) {
    const ListedBook& b = page.books[i];
    if (last[b.bookID] != i) {
      continue;
    }
    auto d = download.find(b.bookID);
    books.push_back(PageBook{&b.bookID, static_cast<int64_t>(i),
                             d == download.end() ? nullptr : d->second,
                             std::nullopt, false});
  }
  return books;
}

// A book read again by the run `runId`, first seen by a run that did not
// finish, is the reading run's: its output has the book, and when it
// finishes, an update need not write the book again.
StoreError takeOver(StoreDb& db, int64_t site, const std::string& bookID,
                    int64_t runId) {
  StatementUse q = db.sql(
      "UPDATE books SET first_run = ?3 WHERE site_id = ?1 AND book_id = ?2 "
      "AND first_run <> ?3 AND first_run IN (SELECT run_id FROM runs WHERE "
      "finished = 0)");
  q->bindInt(1, site);
  q->bindText(2, bookID);
  q->bindInt(3, runId);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}

// The books of a page that names some, their records, and where the run
// got to; `newBooks` counts those whose download page was read for the
// first time. Within the page's transaction.
StoreError putBooks(StoreDb& db, std::string_view runKey,
                    const ListingPage& page, std::vector<PageBook>& books,
                    std::string_view resumeState, const std::string& stamp,
                    int64_t& newBooks) {
  StoreDb::SiteId site = db.siteId(page.site, true);
  if (!site.err.ok()) {
    return site.err;
  }
  // The run's row first: the books it adds are first seen by it.
  RunSaved run =
      saveRun(db, runKey, std::nullopt, std::nullopt, resumeState, stamp);
  if (!run.err.ok()) {
    return run.err;
  }
  StoreError err =
      placeBooks(db, *site.id, runKey, run.runId, page, books, stamp);
  if (!err.ok()) {
    return err;
  }
  for (const PageBook& b : books) {
    if (b.download) {
      err = putRecords(db, *site.id, *b.id, *b.download, stamp,
                       b.place ? BookRow::kStored : BookRow::kJustAdded);
      if (err.ok() && b.place) {
        err = takeOver(db, *site.id, *b.id, run.runId);
      }
      if (!err.ok()) {
        return err;
      }
      newBooks += b.known ? 0 : 1;
    }
  }
  return saveRun(db, runKey, site.id, *books.back().id, resumeState, stamp).err;
}

}  // namespace

PutResult putListingPage(StoreDb& db, std::string_view runKey,
                         const ListingPage& page,
                         std::string_view resumeState) {
  PutResult out;
  if (db.settings().readOnly) {
    out.err = db.readOnlyMisuse();
    return out;
  }
  std::string misuse = misuseOf(runKey, page);
  if (!misuse.empty()) {
    out.err = storeFailure(StoreFault::kInvalid,
                           "write " + db.path() + ": page " +
                               std::to_string(page.number) + ": " + misuse);
    return out;
  }
  WriteTransaction txn(db.get());
  int rc = txn.begin();
  if (rc != SQLITE_OK) {
    out.err = db.fail(rc, "write");
    return out;
  }
  const std::string stamp = db.now();
  std::vector<PageBook> books = booksOf(page);
  // A page without books (its listing page failed) keeps only the state.
  out.err =
      books.empty()
          ? saveRun(db, runKey, std::nullopt, std::nullopt, resumeState, stamp)
                .err
          : putBooks(db, runKey, page, books, resumeState, stamp, out.newBooks);
  if (out.err.ok()) {
    rc = txn.commit();
    if (rc != SQLITE_OK) {
      out.err = db.fail(rc, "write");
    }
  }
  // Rolled back: no book was added.
  if (!out.err.ok()) {
    out.newBooks = 0;
  }
  return out;
}
