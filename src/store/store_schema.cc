#include "store/store_schema.h"

#include <cstdlib>

namespace {

// docs/store.md says what each column holds; a change here is a new
// schema version there and in kSchemaVersion.
constexpr const char* kSchema = R"sql(
CREATE TABLE sites (
  site_id INTEGER PRIMARY KEY,
  root TEXT NOT NULL UNIQUE,
  page_size INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE books (
  site_id INTEGER NOT NULL REFERENCES sites,
  book_id TEXT NOT NULL,
  place INTEGER NOT NULL,
  page INTEGER NOT NULL,
  page_position INTEGER NOT NULL,
  titles INTEGER,
  title TEXT,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  PRIMARY KEY (site_id, book_id)
) WITHOUT ROWID;
CREATE INDEX books_by_place ON books (site_id, place);
CREATE TABLE records (
  site_id INTEGER NOT NULL,
  book_id TEXT NOT NULL,
  title_index INTEGER NOT NULL,
  way INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK ((kind = 'key') = (code IS NOT NULL)
                            AND kind IN ('link', 'key')),
  title_html TEXT NOT NULL,
  title TEXT NOT NULL,
  link TEXT NOT NULL,
  code TEXT,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  PRIMARY KEY (site_id, book_id, title_index, way),
  FOREIGN KEY (site_id, book_id) REFERENCES books
) WITHOUT ROWID;
CREATE TABLE runs (
  run_key TEXT PRIMARY KEY,
  site_id INTEGER REFERENCES sites,
  after_book TEXT,
  resume TEXT NOT NULL,
  saved TEXT NOT NULL
);
PRAGMA application_id = 1651207283; -- 0x626b6c73, kApplicationId
PRAGMA user_version = 1;
)sql";

// The two PRAGMAs above are written out in the text: these keep them in
// step with the constants that the inspection of a file reads them by.
static_assert(kApplicationId == 1651207283, "kSchema's application_id");
static_assert(kSchemaVersion == 1, "kSchema's user_version");

}  // namespace

const std::vector<SchemaObject>& schemaObjects() {
  static const std::vector<SchemaObject> objects = [] {
    std::vector<SchemaObject> out;
    SqliteDb db;
    if (openConnection(":memory:", SQLITE_OPEN_READWRITE, db) != SQLITE_OK ||
        sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
      std::abort();  // our own schema, in memory: never
    }
    SqliteStatement list;
    list.prepare(db.get(),
                 "SELECT type, name, tbl_name, sql FROM sqlite_schema "
                 "ORDER BY rowid");
    while (list.step() == SQLITE_ROW) {
      out.push_back(SchemaObject{
          std::string(list.text(0)), std::string(list.text(1)),
          std::string(list.text(2)),
          list.isNull(3) ? std::nullopt
                         : std::optional<std::string>(list.text(3))});
    }
    return out;
  }();
  return objects;
}

StoreError createSchema(StoreDb& db) {
  WriteTransaction txn(db.get());
  int rc = txn.begin();
  if (rc != SQLITE_OK) {
    return db.fail(rc, "write");
  }
  char* message = nullptr;
  rc = sqlite3_exec(db.get(), kSchema, nullptr, nullptr, &message);
  sqlite3_free(message);  // the handle's errmsg says the same
  if (rc != SQLITE_OK) {
    return db.fail(rc, "write");
  }
  rc = txn.commit();
  if (rc != SQLITE_OK) {
    return db.fail(rc, "write");
  }
  return StoreError{};
}
