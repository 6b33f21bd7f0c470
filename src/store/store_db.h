#ifndef BOOKLIST_SRC_STORE_STORE_DB_H_
#define BOOKLIST_SRC_STORE_STORE_DB_H_

// The connection the store's units share: its settings, the database,
// prepared statements kept by their text, and the wording of its failures.
// The rest of the program uses CatalogueStore (catalogue_store.h) instead.
//
//   StoreDb db(settings);
//   ... open db.connection() (store_open.h) ...
//   StatementUse q = db.sql("SELECT resume FROM runs WHERE run_key = ?1");
//   q->bindText(1, runKey);  // runKey's bytes must outlive q
//   int rc = q->step();  // q is reset when it goes out of scope
//   if (rc != SQLITE_ROW && rc != SQLITE_DONE) { return db.fail(rc, "read"); }

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/sqlite_statement.h"
#include "store/store_values.h"

// A failure of kind `fault` that says `text`.
StoreError storeFailure(StoreFault fault, std::string text);

// The fault an SQLite result code (extended or not) stands for: busy,
// refused for a damaged file, else I/O.
StoreFault sqliteFault(int rc);

// "<op> <path>: <reason>" for the result code `rc` of a call on `db` (null
// when the open itself gave none): the system's reason where SQLite could
// not open the file, else SQLite's ("database or disk is full").
StoreError sqliteError(sqlite3* db, int rc, std::string_view op,
                       const std::string& path);

// "<path> is not a catalogue store (<why>); left unchanged".
StoreError notAStore(const std::string& path, std::string_view why);

// The name to give SQLite for the file at `path`.
std::string sqliteName(const std::string& path);

// The file `path` leads to, links followed, as SQLite names its -wal and
// -shm files after it; `path` itself when it leads nowhere yet.
std::string realPath(const std::string& path);

// Opens `db` on `name` (sqliteName) in the way every connection to a store
// is opened: a store made by someone else runs none of their SQL through
// it (no triggers, no views, no functions of the schema, no writes to
// sqlite_schema). SQLite's result code.
int openConnection(const std::string& name, int flags, SqliteDb& db);

// The same on the file at `path`, read only and as a file nothing changes
// meanwhile (SQLite's immutable): without locks, and without the files of
// the write-ahead log, which a reader must not make (store_open.h).
int openImmutable(const std::string& path, SqliteDb& db);

// Resets a cached statement on every way out, so that none holds a read
// transaction open after its use, nor a text bound to it.
class StatementUse {
 public:
  explicit StatementUse(SqliteStatement& st) : st_(st) {}
  ~StatementUse() { st_.reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  SqliteStatement* operator->() { return &st_; }

 private:
  SqliteStatement& st_;
};

// A write transaction on `db`, rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db) : db_(db) {}
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // BEGIN IMMEDIATE and COMMIT: SQLite's result codes.
  int begin();
  int commit();

 private:
  sqlite3* db_;
};

class StoreDb {
 public:
  explicit StoreDb(StoreSettings settings) : settings_(std::move(settings)) {}
  StoreDb(const StoreDb&) = delete;
  StoreDb& operator=(const StoreDb&) = delete;

  const StoreSettings& settings() const { return settings_; }
  const std::string& path() const { return settings_.path; }
  // The database; an opener fills it (store_open.h).
  SqliteDb& connection() { return db_; }
  sqlite3* get() const { return db_.get(); }

  // The statement of `text`, compiled at its first use and kept for the
  // next: `text` is a literal, the cache's key is its address. A failed
  // compilation shows in the result of step().
  StatementUse sql(const char* text);

  // "<op> <path>: <reason>" for the result code `rc` of a call on the
  // database.
  StoreError fail(int rc, std::string_view op) const {
    return sqliteError(db_.get(), rc, op, settings_.path);
  }
  // A write asked of a store opened for reading only.
  StoreError readOnlyMisuse() const;
  // The time stamp of this moment, by the settings' clock: "2024-05-01
  // 12:00:00", SQLite's own format, which its date functions read and
  // which sorts as it reads.
  std::string now() const;

  // The key of `site` in the sites table; none when the store has no such
  // site. With `create`, the site is added first when missing.
  struct SiteId {
    std::optional<int64_t> id;
    StoreError err;
  };
  SiteId siteId(std::string_view site, bool create);

 private:
  StoreSettings settings_;
  // Declared in the order that lets go of them rightly: the statements
  // before the database.
  SqliteDb db_;
  std::unordered_map<const char*, std::unique_ptr<SqliteStatement>> statements_;
};

#endif  // BOOKLIST_SRC_STORE_STORE_DB_H_
