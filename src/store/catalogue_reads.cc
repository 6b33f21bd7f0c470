#include "store/catalogue_reads.h"

#include <optional>
#include <string>

KnownBooks readKnownBooks(StoreDb& db, std::string_view site,
                          std::string_view runKey) {
  KnownBooks out;
  StoreDb::SiteId id = db.siteId(site, false);
  if (!id.err.ok() || !id.id) {
    out.err = id.err;
    return out;
  }
  // The run under way has the key and can still go on.
  StatementUse q = db.sql(
      "SELECT book_id, first_run IN (SELECT run_id FROM runs WHERE finished "
      "= 0 AND NOT (run_key IS ?2 AND resume IS NOT NULL)) FROM books AS b "
      "WHERE site_id = ?1 AND titles IS NOT NULL AND EXISTS (SELECT 1 FROM "
      "records AS r WHERE r.site_id = b.site_id AND r.book_id = b.book_id)");
  q->bindInt(1, *id.id);
  q->bindText(2, runKey);
  int rc;
  while ((rc = q->step()) == SQLITE_ROW) {
    auto [at, added] = out.ids.emplace(q->text(0));
    if (q->integer(1) != 0) {
      out.undelivered.insert(*at);
    }
  }
  if (rc != SQLITE_DONE) {
    out.ids.clear();
    out.undelivered.clear();
    out.err = db.fail(rc, "read");
  }
  return out;
}

namespace {

// The schema version of the open store (PRAGMA user_version): the reads of
// a store of version 1, which a dump reads as it is, ask for less.
std::optional<int> schemaVersion(StoreDb& db) {
  StatementUse q = db.sql("PRAGMA user_version");
  if (q->step() != SQLITE_ROW) {
    return std::nullopt;
  }
  return static_cast<int>(q->integer(0));
}

// A record of `bookID` whose number cannot be had: the titles of the books
// before it sum past the integers, or its title is not among its book's.
StoreError numbersRunOut(StoreDb& db, std::string_view bookID) {
  return storeFailure(StoreFault::kRefused,
                      db.path() +
                          " is damaged (books.titles or "
                          "records.title_index of book " +
                          std::string(bookID) +
                          " gives no record number); left unchanged");
}

}  // namespace

StoreError dumpSite(StoreDb& db, std::string_view site,
                    const std::function<bool(const DumpedRecord&)>& each) {
  StoreDb::SiteId id = db.siteId(site, false);
  if (!id.err.ok() || !id.id) {
    return id.err;
  }
  std::optional<int> version = schemaVersion(db);
  if (!version) {
    return db.fail(SQLITE_ERROR, "read");
  }
  // The books in order, each with its records in order: the index on
  // (site_id, place) and the records' key give both, with no sort. The same
  // query twice: a store of version 1 has no first run and no decoded
  // address.
  StatementUse q = db.sql(
      *version == 1
          ? "SELECT b.book_id, b.page, b.titles, r.title_index, r.title_html, "
            "r.title, r.link, r.code, b.first_seen, 0, NULL "
            "FROM books AS b LEFT JOIN records AS r "
            "ON r.site_id = b.site_id AND r.book_id = b.book_id "
            "WHERE b.site_id = ?1 AND b.titles IS NOT NULL "
            "ORDER BY b.place, b.book_id, r.title_index, r.way"
          : "SELECT b.book_id, b.page, b.titles, r.title_index, r.title_html, "
            "r.title, r.link, r.code, b.first_seen, b.first_run, r.url "
            "FROM books AS b LEFT JOIN records AS r "
            "ON r.site_id = b.site_id AND r.book_id = b.book_id "
            "WHERE b.site_id = ?1 AND b.titles IS NOT NULL "
            "ORDER BY b.place, b.book_id, r.title_index, r.way");
  q->bindInt(1, *id.id);
  int64_t before = 0;  // the numbers the books before this one took
  int64_t titles = 0;  // those of this one
  std::string book;
  bool first = true;
  int rc;
  while ((rc = q->step()) == SQLITE_ROW) {
    std::string_view bookID = q->text(0);
    if (first || bookID != book) {
      if (__builtin_add_overflow(before, titles, &before)) {
        return numbersRunOut(db, bookID);
      }
      titles = q->integer(2);
      book = bookID;
      first = false;
    }
    if (q->isNull(3)) {
      continue;  // titles without a record: they take numbers all the same
    }
    // The store's check bounds titles and title indexes (file_inspection.h);
    // their sums are checked all the same.
    const int64_t index = q->integer(3);
    int64_t number = 0;
    if (titles < 0 || index < 0 || index >= titles ||
        __builtin_add_overflow(before, index + 1, &number)) {
      return numbersRunOut(db, bookID);
    }
    DumpedRecord rec{number,
                     q->integer(1),
                     bookID,
                     q->text(4),
                     q->text(5),
                     q->text(6),
                     q->isNull(10)
                         ? std::nullopt
                         : std::optional<std::string_view>(q->text(10)),
                     q->isNull(7) ? std::nullopt
                                  : std::optional<std::string_view>(q->text(7)),
                     q->text(8),
                     q->integer(9)};
    if (!each(rec)) {
      return StoreError{};
    }
  }
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "read");
}

LatestUpdate readLatestUpdate(StoreDb& db, std::string_view site) {
  LatestUpdate out;
  std::optional<int> version = schemaVersion(db);
  StoreDb::SiteId id = db.siteId(site, false);
  if (!version || !id.err.ok() || !id.id || *version == 1) {
    out.err = version ? id.err : db.fail(SQLITE_ERROR, "read");
    return out;
  }
  StatementUse q = db.sql(
      "SELECT run_id, ended FROM runs WHERE site_id = ?1 AND only_new = 1 "
      "AND finished = 1 ORDER BY run_id DESC LIMIT 1");
  q->bindInt(1, *id.id);
  int rc = q->step();
  if (rc == SQLITE_ROW) {
    out.runId = q->integer(0);
    out.ended = q->text(1);
  } else if (rc != SQLITE_DONE) {
    out.err = db.fail(rc, "read");
  }
  return out;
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

SiteList readSitesWithRecords(StoreDb& db) {
  SiteList out;
  StatementUse q = db.sql(
      "SELECT root FROM sites WHERE EXISTS (SELECT 1 FROM records WHERE "
      "records.site_id = sites.site_id) ORDER BY root");
  int rc;
  while ((rc = q->step()) == SQLITE_ROW) {
    out.roots.emplace_back(q->text(0));
  }
  if (rc != SQLITE_DONE) {
    out.roots.clear();
    out.err = db.fail(rc, "read");
  }
  return out;
}
