#include "store/schema_upgrade.h"

#include <algorithm>
#include <string>
#include <vector>

#include "store/store_schema.h"

namespace {

// Version 1 to 2. The old tables step aside under names of their own, the
// new ones are made from the text a new store is made from (renaming a
// table would rewrite its text, and the store would no longer match the
// schema it is checked against), the rows are carried over, and the old
// tables go. The sites table is the same in both and stays.
//
// The books of version 1 were first seen by runs the store kept no row of:
// one run a site stands for them, from its first book's first sighting to
// its last one's last. A run that can go on (a row of version 1's runs)
// keeps its key, place and checkpoint; when it began is not known.
constexpr const char* kSetAside = R"sql(
DROP INDEX books_by_place;
ALTER TABLE records RENAME TO records_v1;
ALTER TABLE books RENAME TO books_v1;
ALTER TABLE runs RENAME TO runs_v1;
)sql";

constexpr const char* kCarryOver = R"sql(
INSERT INTO runs (run_key, site_id, only_new, started, ended, finished,
                  after_book, resume, saved)
SELECT NULL, site_id, NULL, min(first_seen), max(last_seen), 1, NULL, NULL,
       max(last_seen)
  FROM books_v1 GROUP BY site_id ORDER BY site_id;
INSERT INTO runs (run_key, site_id, only_new, started, ended, finished,
                  after_book, resume, saved)
SELECT run_key, site_id, NULL, NULL, NULL, 0, after_book, resume, saved
  FROM runs_v1 ORDER BY saved, run_key;
INSERT INTO books (site_id, book_id, place, page, page_position, titles,
                   title, first_seen, last_seen, first_run)
SELECT b.site_id, b.book_id, b.place, b.page, b.page_position, b.titles,
       b.title, b.first_seen, b.last_seen, r.run_id
  FROM books_v1 AS b JOIN runs AS r
    ON r.site_id = b.site_id AND r.run_key IS NULL;
INSERT INTO records (site_id, book_id, title_index, way, kind, title_html,
                     title, link, url, code, first_seen, last_seen)
SELECT site_id, book_id, title_index, way, kind, title_html, title, link,
       booklist_link_text(link), code, first_seen, last_seen
  FROM records_v1;
DROP TABLE records_v1;
DROP TABLE books_v1;
DROP TABLE runs_v1;
PRAGMA user_version = 2;
)sql";

// booklist_link_text(link): the link as a browser reads it, by the
// store's settings.
void linkTextFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* linkText =
      static_cast<const std::function<std::string(std::string_view)>*>(
          sqlite3_user_data(context));
  const auto* bytes =
      reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (bytes == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  const std::string text = (*linkText)(std::string_view(
      bytes, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

// The function lives for the upgrade only: nothing else may call it.
class LinkTextFunction {
 public:
  LinkTextFunction(sqlite3* db,
                   const std::function<std::string(std::string_view)>& f)
      : db_(db) {
    rc_ = sqlite3_create_function_v2(
        db, "booklist_link_text", 1,
        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
        const_cast<std::function<std::string(std::string_view)>*>(&f),
        linkTextFunction, nullptr, nullptr, nullptr);
  }
  ~LinkTextFunction() {
    (void)sqlite3_create_function_v2(db_, "booklist_link_text", 1, SQLITE_UTF8,
                                     nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
  }
  LinkTextFunction(const LinkTextFunction&) = delete;
  LinkTextFunction& operator=(const LinkTextFunction&) = delete;
  int rc() const { return rc_; }

 private:
  sqlite3* db_;
  int rc_;
};

// The connection's settings while the tables are made again, back as they
// were on every way out: foreign keys off (PRAGMA foreign_keys is not
// changed within a transaction), and a page cache that holds a store of
// some 100,000 records, whose pages would otherwise go to the log and be
// read back as the transaction goes on.
class UpgradeSettings {
 public:
  explicit UpgradeSettings(sqlite3* db) : db_(db) {
    rc_ = sqlite3_exec(db,
                       "PRAGMA foreign_keys = OFF; PRAGMA cache_size = -65536",
                       nullptr, nullptr, nullptr);
  }
  ~UpgradeSettings() {
    (void)sqlite3_exec(db_,
                       "PRAGMA foreign_keys = ON; PRAGMA cache_size = -2000",
                       nullptr, nullptr, nullptr);
  }
  UpgradeSettings(const UpgradeSettings&) = delete;
  UpgradeSettings& operator=(const UpgradeSettings&) = delete;
  int rc() const { return rc_; }

 private:
  sqlite3* db_;
  int rc_;
};

// Whether the upgraded store has the objects, and the references, of a new
// one.
StoreError checkUpgraded(StoreDb& db) {
  SchemaObjects seen = readSchemaObjects(db.get());
  if (seen.rc != SQLITE_DONE) {
    return db.fail(seen.rc, "upgrade");
  }
  std::vector<SchemaObject> have = seen.objects;
  std::vector<SchemaObject> want = schemaObjects();
  auto byName = [](const SchemaObject& a, const SchemaObject& b) {
    return a.name < b.name;
  };
  std::sort(have.begin(), have.end(), byName);
  std::sort(want.begin(), want.end(), byName);
  if (have != want) {
    return storeFailure(StoreFault::kInvalid,
                        "upgrade " + db.path() +
                            ": the upgraded schema is not the current one");
  }
  SqliteStatement check;
  check.prepare(db.get(), "PRAGMA foreign_key_check");
  int rc = check.step();
  if (rc == SQLITE_ROW) {
    return storeFailure(StoreFault::kRefused,
                        db.path() + " is damaged (a row of " +
                            std::string(check.text(0)) +
                            " refers to none); left unchanged");
  }
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "upgrade");
}

StoreError fromVersion1(StoreDb& db) {
  if (!db.settings().linkText) {
    return storeFailure(StoreFault::kInvalid,
                        "upgrade " + db.path() + ": no reading of links given");
  }
  UpgradeSettings upgrading(db.get());
  if (upgrading.rc() != SQLITE_OK) {
    return db.fail(upgrading.rc(), "upgrade");
  }
  LinkTextFunction function(db.get(), db.settings().linkText);
  if (function.rc() != SQLITE_OK) {
    return db.fail(function.rc(), "upgrade");
  }
  WriteTransaction txn(db.get());
  int rc = txn.begin();
  if (rc != SQLITE_OK) {
    return db.fail(rc, "upgrade");
  }
  for (const char* step : {kSetAside, schemaTables(), kCarryOver}) {
    rc = sqlite3_exec(db.get(), step, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      return db.fail(rc, "upgrade");
    }
  }
  StoreError err = checkUpgraded(db);
  if (!err.ok()) {
    return err;
  }
  rc = txn.commit();
  return rc == SQLITE_OK ? StoreError{} : db.fail(rc, "upgrade");
}

}  // namespace

StoreError upgradeSchema(StoreDb& db, int from) {
  static_assert(kSchemaVersion == 2, "an upgrade to each version");
  return from == 1 ? fromVersion1(db) : StoreError{};
}
