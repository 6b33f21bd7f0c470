#include "store/catalogue_store.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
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

#include "store/place_order.h"
#include "store/run_lock.h"
#include "store/store_db.h"
#include "store/store_open.h"

struct PageBook {
  const std::string* id;
  int64_t position;                 // on the listing page, from 0
  const DownloadHarvest* download;  // the last one read, if any
  // Filled in by placeBooks, as the store had them before the page:
  std::optional<int64_t> place;  // none for a book new to the store
  bool known = false;            // with its download page read
};

// Places `books`, the books of `page` (of the site `site`) in page order,
// as the run `runKey` puts it: adds the new ones, moves those that moved,
// and writes each book's page, position and last sighting (`stamp`). Spreads
// the site's places out again when there is no room between two of them.
// Call within the page's write transaction: on failure, part may be
// written.
StoreError placeBooks(StoreDb& db, int64_t site, std::string_view runKey,
                      const ListingPage& page, std::vector<PageBook>& books,
                      const std::string& stamp);

namespace {

// Where the books of a page go: which keep their places (kept, as the
// books), which have moved, and the places of the runs of books placed
// anew between kept ones.
struct Placement {
  std::optional<int64_t> after;  // the place of the run's previous page's end
  std::vector<bool> kept;
  std::vector<std::string_view> moving;
  struct Group {
    size_t first, end;  // books [first, end)
    std::vector<int64_t> places;
  };
  std::vector<Group> groups;
};

// A place found in the store; none where no book stands.
struct Neighbour {
  std::optional<int64_t> place;
  StoreError err;
};

// The place of the first book of `q`'s rows (book_id, place) that is not
// among `moving`: a book that moves is no neighbour, as it leaves.
Neighbour firstStaying(StoreDb& db, StatementUse& q,
                       const std::vector<std::string_view>& moving) {
  Neighbour out;
  for (;;) {
    int rc = q->step();
    if (rc == SQLITE_DONE) {
      return out;
    }
    if (rc != SQLITE_ROW) {
      out.err = db.fail(rc, "read");
      return out;
    }
    if (std::find(moving.begin(), moving.end(), q->text(0)) == moving.end()) {
      out.place = q->integer(1);
      return out;
    }
  }
}

// The book next to the place `from` (none: from an end), below it or above
// it.
Neighbour neighbour(StoreDb& db, int64_t site, std::optional<int64_t> from,
                    bool below, const std::vector<std::string_view>& moving) {
  // No place is INT64_MIN or INT64_MAX (spreadPlaces keeps inside them),
  // so the open ends stand for "from the first" and "from the last".
  const int64_t start = from ? *from : (below ? INT64_MAX : INT64_MIN);
  StatementUse q =
      below ? db.sql(
                  "SELECT book_id, place FROM books WHERE site_id = ?1 AND "
                  "place < ?2 ORDER BY place DESC")
            : db.sql(
                  "SELECT book_id, place FROM books WHERE site_id = ?1 AND "
                  "place > ?2 ORDER BY place");
  q->bindInt(1, site);
  q->bindInt(2, start);
  return firstStaying(db, q, moving);
}

// The last book of the listing pages before `page`.
Neighbour lastBeforePage(StoreDb& db, int64_t site, int64_t page,
                         const std::vector<std::string_view>& moving) {
  StatementUse q = db.sql(
      "SELECT book_id, place FROM books WHERE site_id = ?1 AND page < ?2 "
      "ORDER BY place DESC");
  q->bindInt(1, site);
  q->bindInt(2, page);
  return firstStaying(db, q, moving);
}

// Books after `after` stand `by` places further on the listing pages (back,
// when negative, and by at most one page): pages of `size` books.
StoreError shift(StoreDb& db, int64_t site, int64_t after, int64_t by,
                 int64_t size) {
  StatementUse q = db.sql(
      "UPDATE books SET page = page + (page_position + ?3 + ?4) / ?4 - 1, "
      "page_position = (page_position + ?3 + ?4) % ?4 "
      "WHERE site_id = ?1 AND place > ?2");
  q->bindInt(1, site);
  q->bindInt(2, after);
  q->bindInt(3, by);
  q->bindInt(4, size);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}

// Gives the site's books places kPlaceStep apart again, in their order:
// for when books were placed so often between the same two that no place
// is left there.
StoreError spreadOut(StoreDb& db, int64_t site) {
  std::vector<std::string> ids;
  {
    StatementUse q = db.sql(
        "SELECT book_id FROM books WHERE site_id = ?1 ORDER BY place, book_id");
    q->bindInt(1, site);
    int rc;
    while ((rc = q->step()) == SQLITE_ROW) {
      ids.emplace_back(q->text(0));
    }
    if (rc != SQLITE_DONE) {
      return db.fail(rc, "read");
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    StatementUse q = db.sql(
        "UPDATE books SET place = ?3 WHERE site_id = ?1 AND book_id = ?2");
    q->bindInt(1, site);
    q->bindText(2, ids[i]);
    q->bindInt(3, static_cast<int64_t>(i) * kPlaceStep);
    int rc = q->step();
    if (rc != SQLITE_DONE) {
      return db.fail(rc, "write");
    }
  }
  return StoreError{};
}

// Where each book stands now, and whether its download page was read.
StoreError readStoredBooks(StoreDb& db, int64_t site,
                           std::vector<PageBook>& books) {
  for (PageBook& b : books) {
    StatementUse q = db.sql(
        "SELECT place, titles IS NOT NULL FROM books WHERE site_id = "
        "?1 AND book_id = ?2");
    q->bindInt(1, site);
    q->bindText(2, *b.id);
    int rc = q->step();
    if (rc == SQLITE_ROW) {
      b.place = q->integer(0);
      b.known = q->integer(1) != 0;
    } else if (rc != SQLITE_DONE) {
      return db.fail(rc, "read");
    }
  }
  return StoreError{};
}

// The place of the book the run's previous page ended with, in `after`.
StoreError readRunEnd(StoreDb& db, int64_t site, std::string_view runKey,
                      std::optional<int64_t>& after) {
  StatementUse q = db.sql(
      "SELECT b.place FROM runs AS r JOIN books AS b ON b.site_id = "
      "r.site_id AND b.book_id = r.after_book WHERE r.run_key = ?1 AND "
      "r.site_id = ?2");
  q->bindText(1, runKey);
  q->bindInt(2, site);
  int rc = q->step();
  if (rc == SQLITE_ROW) {
    after = q->integer(0);
  } else if (rc != SQLITE_DONE) {
    return db.fail(rc, "read");
  }
  return StoreError{};
}

// Which books keep their places, which move, and the runs of books placed
// anew (their places still to find).
void planMoves(const std::vector<PageBook>& books, Placement& plan) {
  std::vector<std::optional<int64_t>> places;
  for (const PageBook& b : books) {
    places.push_back(b.place);
  }
  plan.kept = keptInOrder(places, plan.after);
  for (size_t i = 0; i < books.size(); ++i) {
    if (books[i].place && !plan.kept[i]) {
      plan.moving.push_back(*books[i].id);
    }
  }
  for (size_t i = 0; i < books.size();) {
    if (plan.kept[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < books.size() && !plan.kept[end]) {
      ++end;
    }
    plan.groups.push_back(Placement::Group{i, end, {}});
    i = end;
  }
}

// Where the books stand now, where the run's previous page ended, which
// books keep their places and which runs of them are placed anew.
StoreError readPlaces(StoreDb& db, int64_t site, std::string_view runKey,
                      std::vector<PageBook>& books, Placement& plan) {
  StoreError err = readStoredBooks(db, site, books);
  if (!err.ok()) {
    return err;
  }
  err = readRunEnd(db, site, runKey, plan.after);
  if (!err.ok()) {
    return err;
  }
  planMoves(books, plan);
  return StoreError{};
}

// The places of each run of books placed anew; `fits` false when one run
// finds no room between its neighbours.
StoreError spreadGroups(StoreDb& db, int64_t site, int64_t page,
                        const std::vector<PageBook>& books, Placement& plan,
                        bool& fits) {
  for (Placement::Group& g : plan.groups) {
    // Each run goes right after the book before it: a kept one, else the
    // one before the kept book after it; on a page of books placed anew,
    // the last of the run's previous page, else the last of the pages
    // before it. Then no other book stands between them.
    Neighbour low;
    if (g.first > 0) {
      low.place = books[g.first - 1].place;
    } else if (g.end < books.size()) {
      low = neighbour(db, site, books[g.end].place, true, plan.moving);
    } else if (plan.after) {
      low.place = plan.after;
    } else {
      low = lastBeforePage(db, site, page, plan.moving);
    }
    if (!low.err.ok()) {
      return low.err;
    }
    Neighbour high = neighbour(db, site, low.place, false, plan.moving);
    if (!high.err.ok()) {
      return high.err;
    }
    std::optional<std::vector<int64_t>> spread =
        spreadPlaces(low.place, high.place, g.end - g.first);
    if (!spread) {
      fits = false;
      return StoreError{};
    }
    g.places = std::move(*spread);
  }
  return StoreError{};
}

struct PageSize {
  int64_t size = 0;
  StoreError err;
};

// The most books seen on one listing page of the site, this one counted:
// the size of the pages that books placed or moved push others across.
PageSize growPageSize(StoreDb& db, int64_t site, const ListingPage& page) {
  PageSize out;
  StatementUse q = db.sql(
      "UPDATE sites SET page_size = max(page_size, ?2) WHERE site_id = ?1 "
      "RETURNING page_size");
  q->bindInt(1, site);
  q->bindInt(2, static_cast<int64_t>(page.books.size()));
  int rc = q->step();
  if (rc != SQLITE_ROW) {
    out.err = db.fail(rc, "write");
    return out;
  }
  out.size = q->integer(0);
  return out;
}

// A book that moves leaves a gap that the books after it close.
StoreError closeGaps(StoreDb& db, int64_t site,
                     const std::vector<PageBook>& books, const Placement& plan,
                     int64_t size) {
  for (size_t i = 0; i < books.size(); ++i) {
    if (books[i].place && !plan.kept[i]) {
      StoreError err = shift(db, site, *books[i].place, -1, size);
      if (!err.ok()) {
        return err;
      }
    }
  }
  return StoreError{};
}

// The books of `g` at their new places, new ones added; the books after
// them move on by as many.
StoreError placeGroup(StoreDb& db, int64_t site, const ListingPage& page,
                      const std::vector<PageBook>& books,
                      const Placement::Group& g, int64_t size,
                      const std::string& stamp) {
  for (size_t i = g.first; i < g.end; ++i) {
    const PageBook& b = books[i];
    StatementUse q =
        b.place ? db.sql(
                      "UPDATE books SET place = ?3 WHERE site_id = ?1 AND "
                      "book_id = ?2")
                : db.sql(
                      "INSERT INTO books (site_id, book_id, place, page, "
                      "page_position, first_seen, last_seen) VALUES (?1, "
                      "?2, ?3, ?4, ?5, ?6, ?6)");
    q->bindInt(1, site);
    q->bindText(2, *b.id);
    q->bindInt(3, g.places[i - g.first]);
    if (!b.place) {
      q->bindInt(4, page.number);
      q->bindInt(5, b.position);
      q->bindText(6, stamp);
    }
    int rc = q->step();
    if (rc != SQLITE_DONE) {
      return db.fail(rc, "write");
    }
  }
  return shift(db, site, g.places.back(), static_cast<int64_t>(g.end - g.first),
               size);
}

// Each book of the page stands where the page has it, seen at `stamp`.
StoreError markSeen(StoreDb& db, int64_t site, const ListingPage& page,
                    const std::vector<PageBook>& books,
                    const std::string& stamp) {
  for (const PageBook& b : books) {
    StatementUse q = db.sql(
        "UPDATE books SET page = ?3, page_position = ?4, last_seen = "
        "?5 WHERE site_id = ?1 AND book_id = ?2");
    q->bindInt(1, site);
    q->bindText(2, *b.id);
    q->bindInt(3, page.number);
    q->bindInt(4, b.position);
    q->bindText(5, stamp);
    int rc = q->step();
    if (rc != SQLITE_DONE) {
      return db.fail(rc, "write");
    }
  }
  return StoreError{};
}

// Writes the places, and the listing pages' layout: a book that moves
// leaves a gap that the books after it close, and each book placed pushes
// those after it on; then each book of the page stands where it does.
StoreError writePlaces(StoreDb& db, int64_t site, const ListingPage& page,
                       const std::vector<PageBook>& books,
                       const Placement& plan, const std::string& stamp) {
  PageSize size = growPageSize(db, site, page);
  if (!size.err.ok()) {
    return size.err;
  }
  StoreError err = closeGaps(db, site, books, plan, size.size);
  if (!err.ok()) {
    return err;
  }
  for (const Placement::Group& g : plan.groups) {
    err = placeGroup(db, site, page, books, g, size.size, stamp);
    if (!err.ok()) {
      return err;
    }
  }
  return markSeen(db, site, page, books, stamp);
}

}  // namespace

StoreError placeBooks(StoreDb& db, int64_t site, std::string_view runKey,
                      const ListingPage& page, std::vector<PageBook>& books,
                      const std::string& stamp) {
  for (int attempt = 0;; ++attempt) {
    Placement plan;
    StoreError err = readPlaces(db, site, runKey, books, plan);
    if (!err.ok()) {
      return err;
    }
    bool fits = true;
    err = spreadGroups(db, site, page.number, books, plan, fits);
    if (!err.ok()) {
      return err;
    }
    if (fits) {
      return writePlaces(db, site, page, books, plan, stamp);
    }
    if (attempt > 0) {
      return storeFailure(StoreFault::kInvalid,
                          "write " + db.path() + ": no place left for page " +
                              std::to_string(page.number));
    }
    // Every place changes: they are read again.
    err = spreadOut(db, site);
    if (!err.ok()) {
      return err;
    }
  }
}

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
