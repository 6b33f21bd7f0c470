#include "store/store_db.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

std::string timeStamp(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (::gmtime_r(&t, &tm) == nullptr) {
    return "1970-01-01 00:00:00";
  }
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace

StoreError storeFailure(StoreFault fault, std::string text) {
  return StoreError{Error(std::move(text)), fault};
}

StoreFault sqliteFault(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreFault::kBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StoreFault::kRefused;
    default:
      return StoreFault::kIo;
  }
}

// SQLite keeps the system's error of an open only: that of a failed write
// is gone by the time the statement fails.
StoreError sqliteError(sqlite3* db, int rc, std::string_view op,
                       const std::string& path) {
  const int sysErrno = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (sysErrno != 0 && (rc & 0xff) == SQLITE_CANTOPEN) {
    return StoreError{fileError(op, path, sysErrno), sqliteFault(rc)};
  }
  const char* why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return storeFailure(sqliteFault(rc),
                      std::string(op) + " " + path + ": " + why);
}

StoreError notAStore(const std::string& path, std::string_view why) {
  return storeFailure(StoreFault::kRefused,
                      path + " is not a catalogue store (" + std::string(why) +
                          "); left unchanged");
}

// SQLite reads a name that starts with "file:" as a URI, ":memory:" as a
// database in memory and "" as a temporary one: a path is none of these.
std::string sqliteName(const std::string& path) {
  return path.starts_with("file:") || path == ":memory:" || path.empty()
             ? "./" + path
             : path;
}

std::string realPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string out = real != nullptr ? real : path;
  std::free(real);
  return out;
}

namespace {

int openWithFlags(const std::string& name, int flags, SqliteDb& db) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  db.reset(raw);
  if (rc != SQLITE_OK) {
    return rc;
  }
  // Our schema has no trigger and no view: one in a file is never run,
  // should it pass the check of the file's objects.
  for (int option : {SQLITE_DBCONFIG_DEFENSIVE, SQLITE_DBCONFIG_ENABLE_TRIGGER,
                     SQLITE_DBCONFIG_ENABLE_VIEW}) {
    const int on = option == SQLITE_DBCONFIG_DEFENSIVE ? 1 : 0;
    rc = sqlite3_db_config(raw, option, on, nullptr);
    if (rc != SQLITE_OK) {
      return rc;
    }
  }
  return sqlite3_exec(raw, "PRAGMA trusted_schema = OFF", nullptr, nullptr,
                      nullptr);
}

}  // namespace

int openConnection(const std::string& name, int flags, SqliteDb& db) {
  // A name is a path, never a URI.
  return openWithFlags(name, flags & ~SQLITE_OPEN_URI, db);
}

// The URI of the file, its path's bytes escaped but for those a URI's path
// takes as they are: nothing in it is read as a parameter.
int openImmutable(const std::string& path, SqliteDb& db) {
  std::string uri = "file:";
  for (unsigned char c : realPath(path)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') ||
                       (c != 0 && std::strchr("/-._~", c) != nullptr);
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  uri += "?immutable=1";
  return openWithFlags(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, db);
}

WriteTransaction::~WriteTransaction() {
  if (sqlite3_get_autocommit(db_) == 0) {
    (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// IMMEDIATE: the write lock is taken (or waited for) at once, rather than
// at the first write, when waiting could no longer help.
int WriteTransaction::begin() {
  return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
}

int WriteTransaction::commit() {
  return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

StatementUse StoreDb::sql(const char* text) {
  std::unique_ptr<SqliteStatement>& st = statements_[text];
  if (!st) {
    st = std::make_unique<SqliteStatement>();
    st->prepare(db_.get(), text);
  }
  return StatementUse(*st);
}

StoreError StoreDb::readOnlyMisuse() const {
  return storeFailure(StoreFault::kInvalid,
                      "write " + settings_.path + ": opened for reading only");
}

std::string StoreDb::now() const {
  return timeStamp(settings_.clock ? settings_.clock()
                                   : static_cast<int64_t>(::time(nullptr)));
}

StoreDb::SiteId StoreDb::siteId(std::string_view site, bool create) {
  SiteId out;
  if (create) {
    StatementUse add = sql(
        "INSERT INTO sites (root) VALUES (?1) ON CONFLICT (root) DO NOTHING");
    add->bindText(1, site);
    int rc = add->step();
    if (rc != SQLITE_DONE) {
      out.err = fail(rc, "write");
      return out;
    }
  }
  StatementUse find = sql("SELECT site_id FROM sites WHERE root = ?1");
  find->bindText(1, site);
  int rc = find->step();
  if (rc == SQLITE_ROW) {
    out.id = find->integer(0);
  } else if (rc != SQLITE_DONE) {
    out.err = fail(rc, "read");
  }
  return out;
}
