/*
 * Keeps the SQL text of both schema versions and turns it into tables in a store or into lists of
 * objects to check a file against. createSchema runs the current text on the caller's database in
 * one transaction, while makeObjects runs a version's text in a throwaway database in memory and
 * reads the result back through readSchemaObjects. schemaObjects makes those lists at its first
 * call and keeps them for the life of the process. The order of the statements matters too, as the
 * lists follow it and compare element by element.
 */
#include "store/store_schema.h"

#include <cstdlib>
#include <string>

namespace {

// The schema of version 1, as stores of that version were made: what such
// a store is checked against before it is read or upgraded. Never changes.
constexpr const char* kSchemaV1 = R"sql(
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

// docs/store.md says what each column holds; a change here is a new
// schema version there and in kSchemaVersion, with its upgrade
// (schema_upgrade.cc). The sites table is the same as in version 1: an
// upgrade keeps it as it is.
constexpr const char* kTables = R"sql(
CREATE TABLE runs (
  run_id INTEGER PRIMARY KEY,
  run_key TEXT,
  site_id INTEGER REFERENCES sites,
  only_new INTEGER CHECK (only_new IN (0, 1)),
  started TEXT,
  ended TEXT,
  finished INTEGER NOT NULL DEFAULT 0 CHECK (finished IN (0, 1)),
  after_book TEXT,
  resume TEXT,
  saved TEXT NOT NULL,
  CHECK ((resume IS NULL) = (ended IS NOT NULL)),
  CHECK (resume IS NULL OR run_key IS NOT NULL)
);
CREATE UNIQUE INDEX runs_unfinished ON runs (run_key) WHERE resume IS NOT NULL;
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
  first_run INTEGER NOT NULL REFERENCES runs,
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
  url TEXT NOT NULL,
  code TEXT,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  PRIMARY KEY (site_id, book_id, title_index, way),
  FOREIGN KEY (site_id, book_id) REFERENCES books
) WITHOUT ROWID;
)sql";

// Apart from kTables because schemaTables() hands that text out alone: a CREATE TABLE sites in it
// would fail on a database that still has its sites table.
constexpr const char* kSites = R"sql(
CREATE TABLE sites (
  site_id INTEGER PRIMARY KEY,
  root TEXT NOT NULL UNIQUE,
  page_size INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr const char* kMarks = R"sql(
PRAGMA application_id = 1651207283; -- 0x626b6c73, kApplicationId
PRAGMA user_version = 2;
)sql";

// The PRAGMAs above are written out in the text: these keep them in step
// with the constants that the inspection of a file reads them by.
static_assert(kApplicationId == 1651207283, "kSchema's application_id");
static_assert(kSchemaVersion == 2, "kMarks' user_version");
static_assert(kOldestSchemaVersion == 1, "kSchemaV1");

const std::string& schemaText(int version) {
  static const std::string v1 = kSchemaV1;
  static const std::string current =
      std::string(kSites) + kTables + std::string(kMarks);
  // Only 1 is told apart, and every other number gets the current text. With a version 3, a 2
  // would silently get the text of 3 unless it has its own branch here and in schemaObjects.
  return version == 1 ? v1 : current;
}

// Lets SQLite itself say what the text creates, which includes objects the text never names: the
// UNIQUE on sites.root, for example, yields an index whose sql is NULL.
std::vector<SchemaObject> makeObjects(int version) {
  SqliteDb db;
  if (openConnection(":memory:", SQLITE_OPEN_READWRITE, db) != SQLITE_OK ||
      sqlite3_exec(db.get(), schemaText(version).c_str(), nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    std::abort();  // our own schema, in memory: never
  }
  SchemaObjects made = readSchemaObjects(db.get());
  // A list cut short would be kept as the expected one, and sound stores would then fail to match
  // it.
  if (made.rc != SQLITE_DONE) {
    std::abort();
  }
  return made.objects;
}

}  // namespace

// The first call builds both lists, whichever version it asks for; the references stay valid
// afterwards.
const std::vector<SchemaObject>& schemaObjects(int version) {
  static const std::vector<SchemaObject> v1 = makeObjects(1);
  static const std::vector<SchemaObject> current = makeObjects(kSchemaVersion);
  return version == 1 ? v1 : current;
}

const char* schemaTables() {
  return kTables;
}

// On an error, `objects` holds the rows read until then, so a caller must see SQLITE_DONE in `rc`
// before relying on the list.
SchemaObjects readSchemaObjects(sqlite3* db) {
  SchemaObjects out;
  SqliteStatement list;
  list.prepare(db,
               "SELECT type, name, tbl_name, sql FROM sqlite_schema "
               "ORDER BY rowid");
  while ((out.rc = list.step()) == SQLITE_ROW) {
    // Copies the columns, since SQLite's text lasts only until the next step, and keeps a NULL sql
    // distinct from an empty one.
    SchemaObject seen{std::string(list.text(0)), std::string(list.text(1)),
                      std::string(list.text(2)),
                      list.isNull(3)
                          ? std::nullopt
                          : std::optional<std::string>(list.text(3))};
    // SQLite reserves names that begin with "sqlite_", so this skips no table a user could have
    // created.
    if (seen.type == "table" && seen.name.starts_with("sqlite_stat")) {
      continue;
    }
    out.objects.push_back(std::move(seen));
  }
  return out;
}

// The text has no IF NOT EXISTS, so a database that already has one of the tables fails here
// instead of being taken over half made.
StoreError createSchema(StoreDb& db) {
  WriteTransaction txn(db.get());
  int rc = txn.begin();
  if (rc != SQLITE_OK) {
    return db.fail(rc, "write");
  }
  char* message = nullptr;
  rc = sqlite3_exec(db.get(), schemaText(kSchemaVersion).c_str(), nullptr,
                    nullptr, &message);
  // Still null after a success, which sqlite3_free ignores.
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
