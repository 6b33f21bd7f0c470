#include "store/catalogue_store.h"

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/book_places.h"
#include "store/run_lock.h"
#include "store/store_db.h"
#include "store/store_open.h"

StoreError putRecords(StoreDb& db, int64_t site, const std::string& bookID,
                      const DownloadHarvest& download,
                      const std::string& stamp);

namespace {

// What a record holds, to tell one seen again from one that changed.
using RecordContent = std::tuple<std::string, std::string, std::string,
                                 std::optional<std::string>>;

// A record's title and way.
using RecordKey = std::pair<int64_t, int64_t>;

// A record as the store had it before the page.
struct OldRecord {
  RecordContent content;
  std::string firstSeen;
};

struct OldRecords {
  std::map<RecordKey, OldRecord> byKey;
  StoreError err;
};

// The book's number of titles, and its first title as a reader sees it.
StoreError putTitles(StoreDb& db, int64_t site, const std::string& bookID,
                     const DownloadHarvest& download) {
  StatementUse q = db.sql(
      "UPDATE books SET titles = ?3, title = ?4 WHERE site_id = ?1 AND "
      "book_id = ?2");
  q->bindInt(1, site);
  q->bindText(2, bookID);
  q->bindInt(3, static_cast<int64_t>(download.titles.size()));
  q->bindOptionalText(4, download.titles.empty()
                             ? std::nullopt
                             : std::optional<std::string_view>(
                                   download.titles.front().readerText));
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}

OldRecords readRecords(StoreDb& db, int64_t site, const std::string& bookID) {
  OldRecords out;
  StatementUse q = db.sql(
      "SELECT title_index, way, title_html, title, link, code, first_seen "
      "FROM records WHERE site_id = ?1 AND book_id = ?2");
  q->bindInt(1, site);
  q->bindText(2, bookID);
  int rc;
  while ((rc = q->step()) == SQLITE_ROW) {
    RecordContent content{
        std::string(q->text(2)), std::string(q->text(3)),
        std::string(q->text(4)),
        q->isNull(5) ? std::nullopt
                     : std::optional<std::string>(std::string(q->text(5)))};
    out.byKey[{q->integer(0), q->integer(1)}] = {std::move(content),
                                                 std::string(q->text(6))};
  }
  if (rc != SQLITE_DONE) {
    out.byKey.clear();
    out.err = db.fail(rc, "read");
  }
  return out;
}

StoreError deleteRecords(StoreDb& db, int64_t site, const std::string& bookID) {
  StatementUse q =
      db.sql("DELETE FROM records WHERE site_id = ?1 AND book_id = ?2");
  q->bindInt(1, site);
  q->bindText(2, bookID);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}

// The record `r`, the `way`th of its title, first seen at `firstSeen`.
StoreError insertRecord(StoreDb& db, int64_t site, const std::string& bookID,
                        const DownloadHarvest& download, const StoredRecord& r,
                        size_t way, const std::string& firstSeen,
                        const std::string& stamp) {
  const StoredTitle& title = download.titles[r.titleIndex];
  StatementUse q = db.sql(
      "INSERT INTO records (site_id, book_id, title_index, way, kind, "
      "title_html, title, link, code, first_seen, last_seen) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  q->bindInt(1, site);
  q->bindText(2, bookID);
  q->bindInt(3, static_cast<int64_t>(r.titleIndex));
  q->bindInt(4, static_cast<int64_t>(way));
  q->bindText(5, r.code ? "key" : "link");
  q->bindText(6, title.html);
  q->bindText(7, title.readerText);
  q->bindText(8, r.link);
  q->bindOptionalText(
      9, r.code ? std::optional<std::string_view>(*r.code) : std::nullopt);
  q->bindText(10, firstSeen);
  q->bindText(11, stamp);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}

}  // namespace

StoreError putRecords(StoreDb& db, int64_t site, const std::string& bookID,
                      const DownloadHarvest& download,
                      const std::string& stamp) {
  StoreError err = putTitles(db, site, bookID, download);
  if (!err.ok()) {
    return err;
  }
  // Read before they go: a record the page still has, unchanged, keeps its
  // first sighting.
  OldRecords old = readRecords(db, site, bookID);
  if (!old.err.ok()) {
    return old.err;
  }
  err = deleteRecords(db, site, bookID);
  if (!err.ok()) {
    return err;
  }
  size_t way = 0;  // the ways of a title count from 0
  for (size_t i = 0; i < download.records.size(); ++i) {
    const StoredRecord& r = download.records[i];
    if (i > 0 && download.records[i - 1].titleIndex != r.titleIndex) {
      way = 0;
    }
    const StoredTitle& title = download.titles[r.titleIndex];
    auto o = old.byKey.find(
        {static_cast<int64_t>(r.titleIndex), static_cast<int64_t>(way)});
    const bool same =
        o != old.byKey.end() &&
        o->second.content ==
            RecordContent{title.html, title.readerText, r.link, r.code};
    err = insertRecord(db, site, bookID, download, r, way,
                       same ? o->second.firstSeen : stamp, stamp);
    if (!err.ok()) {
      return err;
    }
    ++way;
  }
  return StoreError{};
}

StoreError saveRun(StoreDb& db, std::string_view runKey,
                   std::optional<int64_t> site,
                   std::optional<std::string_view> afterBook, bool newRun,
                   std::string_view resumeState, const std::string& stamp);

// The run's resume state; none when the store has no row of it.
ResumeState readResume(StoreDb& db, std::string_view runKey);

// Removes the run's row, if any.
StoreError forgetRun(StoreDb& db, std::string_view runKey);

StoreError saveRun(StoreDb& db, std::string_view runKey,
                   std::optional<int64_t> site,
                   std::optional<std::string_view> afterBook, bool newRun,
                   std::string_view resumeState, const std::string& stamp) {
  StatementUse q =
      site || newRun
          ? db.sql(
                "INSERT INTO runs (run_key, site_id, after_book, resume, "
                "saved) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (run_key) "
                "DO UPDATE SET site_id = excluded.site_id, after_book = "
                "excluded.after_book, resume = excluded.resume, saved = "
                "excluded.saved")
          : db.sql(
                "INSERT INTO runs (run_key, site_id, after_book, resume, "
                "saved) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (run_key) "
                "DO UPDATE SET resume = excluded.resume, saved = "
                "excluded.saved");
  q->bindText(1, runKey);
  if (site) {
    q->bindInt(2, *site);
  }
  q->bindOptionalText(3, afterBook);
  q->bindText(4, resumeState);
  q->bindText(5, stamp);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}

ResumeState readResume(StoreDb& db, std::string_view runKey) {
  ResumeState out;
  StatementUse q = db.sql("SELECT resume FROM runs WHERE run_key = ?1");
  q->bindText(1, runKey);
  int rc = q->step();
  if (rc == SQLITE_ROW) {
    out.state = std::string(q->text(0));
  } else if (rc != SQLITE_DONE) {
    out.err = db.fail(rc, "read");
  }
  return out;
}

StoreError forgetRun(StoreDb& db, std::string_view runKey) {
  StatementUse q = db.sql("DELETE FROM runs WHERE run_key = ?1");
  q->bindText(1, runKey);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}

PutResult putListingPage(StoreDb& db, std::string_view runKey,
                         const ListingPage& page, std::string_view resumeState);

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
  StoreError err = placeBooks(db, *site.id, runKey, page, books, stamp);
  if (!err.ok()) {
    return err;
  }
  for (const PageBook& b : books) {
    if (b.download) {
      err = putRecords(db, *site.id, *b.id, *b.download, stamp);
      if (!err.ok()) {
        return err;
      }
      newBooks += b.known ? 0 : 1;
    }
  }
  return saveRun(db, runKey, site.id, *books.back().id, false, resumeState,
                 stamp);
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
  out.err = books.empty() ? saveRun(db, runKey, std::nullopt, std::nullopt,
                                    false, resumeState, stamp)
                          : putBooks(db, runKey, page, books, resumeState,
                                     stamp, out.newBooks);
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

KnownBooks readKnownBooks(StoreDb& db, std::string_view site);
StoreError dumpSite(StoreDb& db, std::string_view site,
                    const std::function<bool(const DumpedRecord&)>& each);
StoreCounts countSite(StoreDb& db, std::string_view site);

KnownBooks readKnownBooks(StoreDb& db, std::string_view site) {
  KnownBooks out;
  StoreDb::SiteId id = db.siteId(site, false);
  if (!id.err.ok() || !id.id) {
    out.err = id.err;
    return out;
  }
  StatementUse q = db.sql(
      "SELECT book_id FROM books AS b WHERE site_id = ?1 AND titles IS NOT "
      "NULL AND EXISTS (SELECT 1 FROM records AS r WHERE r.site_id = "
      "b.site_id AND r.book_id = b.book_id)");
  q->bindInt(1, *id.id);
  int rc;
  while ((rc = q->step()) == SQLITE_ROW) {
    out.ids.emplace(q->text(0));
  }
  if (rc != SQLITE_DONE) {
    out.ids.clear();
    out.err = db.fail(rc, "read");
  }
  return out;
}

StoreError dumpSite(StoreDb& db, std::string_view site,
                    const std::function<bool(const DumpedRecord&)>& each) {
  StoreDb::SiteId id = db.siteId(site, false);
  if (!id.err.ok() || !id.id) {
    return id.err;
  }
  // The books in order, each with its records in order: the index on
  // (site_id, place) and the records' key give both, with no sort.
  StatementUse q = db.sql(
      "SELECT b.book_id, b.page, b.titles, r.title_index, r.title_html, "
      "r.title, r.link, r.code FROM books AS b LEFT JOIN records AS r ON "
      "r.site_id = b.site_id AND r.book_id = b.book_id WHERE b.site_id = ?1 "
      "AND b.titles IS NOT NULL ORDER BY b.place, b.book_id, r.title_index, "
      "r.way");
  q->bindInt(1, *id.id);
  int64_t before = 0;  // the numbers the books before this one took
  int64_t titles = 0;  // those of this one
  std::string book;
  bool first = true;
  int rc;
  while ((rc = q->step()) == SQLITE_ROW) {
    std::string_view bookID = q->text(0);
    if (first || bookID != book) {
      before += titles;
      titles = q->integer(2);
      book = bookID;
      first = false;
    }
    if (q->isNull(3)) {
      continue;  // titles without a record: they take numbers all the same
    }
    DumpedRecord rec{before + q->integer(3) + 1,
                     q->integer(1),
                     bookID,
                     q->text(4),
                     q->text(5),
                     q->text(6),
                     q->isNull(7)
                         ? std::nullopt
                         : std::optional<std::string_view>(q->text(7))};
    if (!each(rec)) {
      return StoreError{};
    }
  }
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "read");
}

StoreCounts countSite(StoreDb& db, std::string_view site) {
  StoreCounts out;
  StoreDb::SiteId id = db.siteId(site, false);
  if (!id.err.ok() || !id.id) {
    out.err = id.err;
    return out;
  }
  StatementUse q = db.sql(
      "SELECT (SELECT count(*) FROM books WHERE site_id = ?1), (SELECT "
      "count(titles) FROM books WHERE site_id = ?1), (SELECT count(*) FROM "
      "records WHERE site_id = ?1)");
  q->bindInt(1, *id.id);
  int rc = q->step();
  if (rc != SQLITE_ROW) {
    out.err = db.fail(rc, "read");
    return out;
  }
  out.books = q->integer(0);
  out.harvestedBooks = q->integer(1);
  out.records = q->integer(2);
  return out;
}

// The store's handles, declared in the order that lets go of them rightly:
// the database first, the run's lock last.
struct CatalogueStore::Impl {
  explicit Impl(StoreSettings settings) : db(std::move(settings)) {}

  RunLock lock;
  StoreDb db;
};

OpenedStore CatalogueStore::open(const StoreSettings& settings) {
  auto impl = std::make_unique<Impl>(settings);
  StoreError err = settings.readOnly ? openForReading(impl->db)
                                     : openForWriting(impl->db, impl->lock);
  if (!err.ok()) {
    // A file refused is left as it was found, with nothing beside it. Any
    // other opener of the lock file is refused the same.
    if (err.fault == StoreFault::kRefused && impl->lock.createdFile()) {
      (void)::unlink(lockPath(settings.path).c_str());
    }
    return OpenedStore{nullptr, std::move(err)};
  }
  return OpenedStore{
      std::unique_ptr<CatalogueStore>(new CatalogueStore(std::move(impl))),
      StoreError{}};
}

CatalogueStore::CatalogueStore(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

CatalogueStore::~CatalogueStore() = default;

KnownBooks CatalogueStore::knownBooks(std::string_view site) {
  return readKnownBooks(impl_->db, site);
}

StoreError CatalogueStore::startRun(std::string_view runKey,
                                    std::string_view resumeState) {
  if (impl_->db.settings().readOnly) {
    return impl_->db.readOnlyMisuse();
  }
  return saveRun(impl_->db, runKey, std::nullopt, std::nullopt, true,
                 resumeState, impl_->db.now());
}

PutResult CatalogueStore::putPage(std::string_view runKey,
                                  const ListingPage& page,
                                  std::string_view resumeState) {
  return putListingPage(impl_->db, runKey, page, resumeState);
}

StoreError CatalogueStore::saveResume(std::string_view runKey,
                                      std::string_view resumeState) {
  if (impl_->db.settings().readOnly) {
    return impl_->db.readOnlyMisuse();
  }
  return saveRun(impl_->db, runKey, std::nullopt, std::nullopt, false,
                 resumeState, impl_->db.now());
}

ResumeState CatalogueStore::resume(std::string_view runKey) {
  return readResume(impl_->db, runKey);
}

StoreError CatalogueStore::finishRun(std::string_view runKey) {
  if (impl_->db.settings().readOnly) {
    return impl_->db.readOnlyMisuse();
  }
  return forgetRun(impl_->db, runKey);
}

StoreError CatalogueStore::dump(
    std::string_view site,
    const std::function<bool(const DumpedRecord&)>& each) {
  return dumpSite(impl_->db, site, each);
}

StoreCounts CatalogueStore::counts(std::string_view site) {
  return countSite(impl_->db, site);
}
