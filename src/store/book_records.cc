#include "store/book_records.h"

#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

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
  q->bindOptionalText(4, firstTitle(download));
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
  // The link as a browser follows it, beside the page's bytes; bound
  // below, so it outlives the statement's use.
  const std::string url = db.settings().linkText(r.link);
  StatementUse q = db.sql(
      "INSERT INTO records (site_id, book_id, title_index, way, kind, "
      "title_html, title, link, url, code, first_seen, last_seen) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?12, ?9, ?10, ?11)");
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
  q->bindText(12, url);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}

}  // namespace

std::optional<std::string_view> firstTitle(const DownloadHarvest& download) {
  if (download.titles.empty()) {
    return std::nullopt;
  }
  return download.titles.front().readerText;
}

StoreError putRecords(StoreDb& db, int64_t site, const std::string& bookID,
                      const DownloadHarvest& download, const std::string& stamp,
                      BookRow row) {
  OldRecords old;
  if (row == BookRow::kStored) {
    StoreError err = putTitles(db, site, bookID, download);
    if (!err.ok()) {
      return err;
    }
    // Read before they go: a record the page still has, unchanged, keeps
    // its first sighting.
    old = readRecords(db, site, bookID);
    if (!old.err.ok()) {
      return old.err;
    }
    err = deleteRecords(db, site, bookID);
    if (!err.ok()) {
      return err;
    }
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
    StoreError err = insertRecord(db, site, bookID, download, r, way,
                                  same ? o->second.firstSeen : stamp, stamp);
    if (!err.ok()) {
      return err;
    }
    ++way;
  }
  return StoreError{};
}
