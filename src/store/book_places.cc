#include "store/book_places.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "store/book_records.h"
#include "store/place_order.h"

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
      "r.resume IS NOT NULL AND r.site_id = ?2");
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
// The site's row is written only when it grows, so that a commit does not
// carry its page again.
PageSize growPageSize(StoreDb& db, int64_t site, const ListingPage& page) {
  PageSize out;
  const int64_t seen = static_cast<int64_t>(page.books.size());
  StatementUse q = db.sql("SELECT page_size FROM sites WHERE site_id = ?1");
  q->bindInt(1, site);
  int rc = q->step();
  if (rc != SQLITE_ROW) {
    out.err = db.fail(rc, "read");
    return out;
  }
  out.size = q->integer(0);
  if (out.size >= seen) {
    return out;
  }
  StatementUse grow =
      db.sql("UPDATE sites SET page_size = ?2 WHERE site_id = ?1");
  grow->bindInt(1, site);
  grow->bindInt(2, seen);
  rc = grow->step();
  if (rc != SQLITE_DONE) {
    out.err = db.fail(rc, "write");
    return out;
  }
  out.size = seen;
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

// The books of `g` at their new places, new ones added with where the page
// has them, first seen by the run `runId`, and when their download page was
// read, their titles; the books after them move on by as many.
StoreError placeGroup(StoreDb& db, int64_t site, int64_t runId,
                      const ListingPage& page,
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
                      "page_position, titles, title, first_seen, last_seen, "
                      "first_run) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, "
                      "?9)");
    q->bindInt(1, site);
    q->bindText(2, *b.id);
    q->bindInt(3, g.places[i - g.first]);
    if (!b.place) {
      q->bindInt(4, page.number);
      q->bindInt(5, b.position);
      if (b.download) {
        q->bindInt(6, static_cast<int64_t>(b.download->titles.size()));
        q->bindOptionalText(7, firstTitle(*b.download));
      }
      q->bindText(8, stamp);
      q->bindInt(9, runId);
    }
    int rc = q->step();
    if (rc != SQLITE_DONE) {
      return db.fail(rc, "write");
    }
  }
  return shift(db, site, g.places.back(), static_cast<int64_t>(g.end - g.first),
               size);
}

// Each book of the page stands where the page has it, seen at `stamp`: the
// books it added already do.
StoreError markSeen(StoreDb& db, int64_t site, const ListingPage& page,
                    const std::vector<PageBook>& books,
                    const std::string& stamp) {
  for (const PageBook& b : books) {
    if (!b.place) {
      continue;
    }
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
StoreError writePlaces(StoreDb& db, int64_t site, int64_t runId,
                       const ListingPage& page,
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
    err = placeGroup(db, site, runId, page, books, g, size.size, stamp);
    if (!err.ok()) {
      return err;
    }
  }
  return markSeen(db, site, page, books, stamp);
}

}  // namespace

StoreError placeBooks(StoreDb& db, int64_t site, std::string_view runKey,
                      int64_t runId, const ListingPage& page,
                      std::vector<PageBook>& books, const std::string& stamp) {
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
      return writePlaces(db, site, runId, page, books, plan, stamp);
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
