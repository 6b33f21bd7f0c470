#include "store/file_inspection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "store/store_db.h"
#include "store/store_schema.h"

namespace {

// The size of SQLite's database header.
constexpr size_t kHeaderSize = 100;

// A big-endian 32-bit field of the database header.
int32_t headerField(const char* at) {
  auto byte = [at](int i) {
    return uint32_t{static_cast<unsigned char>(at[i])};
  };
  return static_cast<int32_t>(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 |
                              byte(3));
}

struct HeaderRead {
  std::string bytes;  // the first 100, or all of a shorter file
  StoreError err;
};

// Reads the database header of the file at `path` through SQLite's own
// file layer, which knows the locks that connections of this process hold
// on the file: closing a descriptor of our own would drop them.
HeaderRead readHeader(const std::string& path) {
  HeaderRead out;
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  std::string full(static_cast<size_t>(vfs->mxPathname) + 1, '\0');
  int rc = vfs->xFullPathname(vfs, path.c_str(), static_cast<int>(full.size()),
                              full.data());
  if (rc != SQLITE_OK) {
    out.err = storeFailure(StoreFault::kIo,
                           "open " + path + ": " + sqlite3_errstr(rc));
    return out;
  }
  struct FreeName {
    void operator()(const char* name) const { sqlite3_free_filename(name); }
  };
  std::unique_ptr<const char, FreeName> name(
      sqlite3_create_filename(full.c_str(), "", "", 0, nullptr));
  std::vector<char> memory(static_cast<size_t>(vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(memory.data());
  // The file layer asks to be closed once it has methods, opened or not.
  struct Close {
    sqlite3_file* file;
    ~Close() {
      if (file->pMethods != nullptr) {
        (void)file->pMethods->xClose(file);
      }
    }
  } close{file};
  int flags = 0;
  rc = name ? vfs->xOpen(vfs, name.get(), file,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags)
            : SQLITE_NOMEM;
  if (rc != SQLITE_OK) {
    // Its last error is the system's, of the open just failed.
    const int errnum = vfs->xGetLastError(vfs, 0, nullptr);
    out.err = errnum != 0
                  ? StoreError{fileError("open", path, errnum), StoreFault::kIo}
                  : storeFailure(StoreFault::kIo,
                                 "open " + path + ": " + sqlite3_errstr(rc));
    return out;
  }
  sqlite3_int64 size = 0;
  rc = file->pMethods->xFileSize(file, &size);
  if (rc == SQLITE_OK) {
    out.bytes.resize(static_cast<size_t>(std::min<sqlite3_int64>(
        size, static_cast<sqlite3_int64>(kHeaderSize))));
    rc = file->pMethods->xRead(file, out.bytes.data(),
                               static_cast<int>(out.bytes.size()), 0);
  }
  if (rc != SQLITE_OK) {
    out.bytes.clear();
    out.err = storeFailure(StoreFault::kIo,
                           "read " + path + ": " + sqlite3_errstr(rc));
  }
  return out;
}

StoreError damaged(const std::string& path, std::string_view what) {
  return storeFailure(
      StoreFault::kRefused,
      path + " is damaged (" + std::string(what) + "); left unchanged");
}

// The header's magic string, and its application ID when it has one.
StoreError checkHeader(const std::string& path, const std::string& head) {
  if (head.size() < kHeaderSize ||
      std::memcmp(head.data(), "SQLite format 3", 16) != 0) {
    return notAStore(path, "not an SQLite database");
  }
  const int32_t headerId = headerField(head.data() + 68);
  if (headerId != 0 && headerId != kApplicationId) {
    return notAStore(path, "an SQLite database of another program");
  }
  return StoreError{};
}

// Opens `reader` on the database whose header is `head`.
//
// A database in WAL mode is read with the WAL's shared memory, which a
// connection makes beside it, and which only one that may write removes
// again at its close, with the WAL: by checkpointing it, which writes the
// database when the WAL holds transactions. Then it is not checkpointed,
// and left as it was. A database in rollback mode is only read.
StoreError openReader(const StoreSettings& settings, const std::string& head,
                      SqliteDb& reader, bool immutable) {
  if (immutable) {
    int rc = openImmutable(settings.path, reader);
    return rc == SQLITE_OK
               ? StoreError{}
               : sqliteError(reader.get(), rc, "open", settings.path);
  }
  const bool walMode = head[18] == 2;
  struct stat walStat;
  const bool walHeld =
      ::stat((realPath(settings.path) + "-wal").c_str(), &walStat) == 0 &&
      walStat.st_size > 0;
  int rc = openConnection(
      sqliteName(settings.path),
      walMode ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, reader);
  sqlite3* raw = reader.get();
  if (rc != SQLITE_OK) {
    return sqliteError(raw, rc, "open", settings.path);
  }
  if (walHeld) {
    (void)sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  (void)sqlite3_busy_timeout(raw, static_cast<int>(settings.busyWait.count()));
  return StoreError{};
}

// What the database says of itself: all three are 0 in an empty one.
struct Facts {
  int64_t applicationId = 0;
  int64_t version = 0;  // PRAGMA user_version
  int64_t objects = 0;  // tables, indexes and the like
  StoreError err;
};

// The first read of the database through SQLite, which finds the header
// that passed for SQLite's, and a damaged first page, out.
Facts readFacts(const std::string& path, sqlite3* db) {
  Facts out;
  SqliteStatement facts;
  facts.prepare(db,
                "SELECT (SELECT application_id FROM pragma_application_id),"
                " (SELECT user_version FROM pragma_user_version),"
                " (SELECT count(*) FROM sqlite_schema)");
  int rc = facts.step();
  if (rc != SQLITE_ROW) {
    const int primary = rc & 0xff;
    if (primary == SQLITE_NOTADB) {
      out.err = notAStore(path, "not an SQLite database");
    } else if (primary == SQLITE_CORRUPT) {
      out.err = damaged(path, sqlite3_errmsg(db));
    } else {
      out.err = sqliteError(db, rc, "read", path);
    }
    return out;
  }
  out.applicationId = facts.integer(0);
  out.version = facts.integer(1);
  out.objects = facts.integer(2);
  return out;
}

// Ours, and of a version this program reads.
StoreError checkFacts(const std::string& path, const Facts& facts) {
  if (facts.applicationId != kApplicationId) {
    return notAStore(path, "an SQLite database of another program");
  }
  if (facts.version > kSchemaVersion) {
    return storeFailure(
        StoreFault::kRefused,
        path + " is a catalogue store of version " +
            std::to_string(facts.version) + ", newer than this program's " +
            std::to_string(kSchemaVersion) + "; left unchanged");
  }
  return StoreError{};
}

// The objects of the database, none of which may be another than those
// of its version: a trigger, a view, a table or an index that someone
// added, or one of ours made otherwise. Before anything else is read but
// the facts: quick_check reads the tables by their indexes, and checks
// their constraints. A version below the oldest is held to the current
// schema, and then found to lack its tables.
StoreError checkObjects(const std::string& path, sqlite3* db, int64_t version) {
  const std::vector<SchemaObject>& ours =
      schemaObjects(version >= kOldestSchemaVersion ? static_cast<int>(version)
                                                    : kSchemaVersion);
  SchemaObjects seen = readSchemaObjects(db);
  if (seen.rc != SQLITE_DONE) {
    if (sqliteFault(seen.rc) == StoreFault::kRefused) {
      return damaged(path, sqlite3_errmsg(db));
    }
    return sqliteError(db, seen.rc, "read", path);
  }
  for (const SchemaObject& o : seen.objects) {
    if (std::find(ours.begin(), ours.end(), o) == ours.end()) {
      return notAStore(
          path, o.type + " \"" + o.name + "\" is not of this program's schema");
    }
  }
  return StoreError{};
}

// The rest of the store, damaged or not, before anything is written: its
// four tables, and every page quick_check reads.
StoreError checkIntegrity(const std::string& path, sqlite3* db,
                          int64_t version) {
  SqliteStatement check;
  check.prepare(db,
                "SELECT (SELECT count(*) FROM sqlite_schema WHERE type = "
                "'table' AND name IN ('sites', 'books', 'records', 'runs')),"
                " (SELECT group_concat(quick_check, ' ') FROM "
                "pragma_quick_check(1))");
  int rc = check.step();
  std::string damage;
  if (rc != SQLITE_ROW) {
    damage = sqlite3_errmsg(db);
    if (sqliteFault(rc) != StoreFault::kRefused) {
      return sqliteError(db, rc, "read", path);
    }
  } else if (version < 1 || check.integer(0) != 4) {
    damage = "tables missing";
  } else if (check.text(1) != "ok") {
    // Its findings, on one line.
    damage = std::string(check.text(1));
    std::replace_if(
        damage.begin(), damage.end(),
        [](char c) { return c == '\n' || c == '\r'; }, ' ');
  }
  return damage.empty() ? StoreError{} : damaged(path, damage);
}

// The bounds of the integers the store's code reads back and computes
// with: counts (titles, ways, books on a page) fit 31 bits, a page moves
// on by at most one page (page + 2 is computed), and no place is at
// either end of the integers (place_order.h). A value out of them, or not
// an integer at all (SQLite keeps what it is given), would number a
// record wrongly or overflow a sum: the first one found is named.
constexpr const char* kValueCheck = R"sql(
SELECT 'sites.page_size of ' || root, quote(page_size) FROM sites
 WHERE typeof(page_size) != 'integer' OR page_size NOT BETWEEN 0 AND 2147483647
UNION ALL
SELECT 'books.' || field || ' of book ' || book_id, quote(value) FROM (
  SELECT book_id, 'page' AS field, page AS value FROM books
   WHERE typeof(page) != 'integer' OR page NOT BETWEEN 0 AND 9223372036854775805
  UNION ALL
  SELECT book_id, 'page_position', page_position FROM books
   WHERE typeof(page_position) != 'integer'
      OR page_position NOT BETWEEN 0 AND 2147483647
  UNION ALL
  SELECT book_id, 'place', place FROM books
   WHERE typeof(place) != 'integer'
      OR place NOT BETWEEN -9223372036854775807 AND 9223372036854775806
  UNION ALL
  SELECT book_id, 'titles', titles FROM books
   WHERE titles IS NOT NULL AND (typeof(titles) != 'integer'
                                 OR titles NOT BETWEEN 0 AND 2147483647))
UNION ALL
SELECT 'records.' || field || ' of book ' || book_id, quote(value) FROM (
  SELECT r.book_id, 'title_index' AS field, r.title_index AS value
    FROM records AS r JOIN books AS b USING (site_id, book_id)
   WHERE typeof(r.title_index) != 'integer' OR r.title_index < 0
      OR r.title_index >= coalesce(b.titles, 2147483647)
  UNION ALL
  SELECT book_id, 'way', way FROM records
   WHERE typeof(way) != 'integer' OR way NOT BETWEEN 0 AND 2147483647)
LIMIT 1
)sql";

StoreError checkValues(const std::string& path, sqlite3* db) {
  SqliteStatement check;
  check.prepare(db, kValueCheck);
  int rc = check.step();
  if (rc == SQLITE_ROW) {
    return damaged(path, std::string(check.text(0)) + " is " +
                             std::string(check.text(1)) + ", out of range");
  }
  if (rc == SQLITE_DONE) {
    return StoreError{};
  }
  if (sqliteFault(rc) == StoreFault::kRefused) {
    return damaged(path, sqlite3_errmsg(db));
  }
  return sqliteError(db, rc, "read", path);
}

}  // namespace

Inspection inspectStore(const StoreSettings& settings, SqliteDb& reader,
                        bool immutable) {
  Inspection out;
  HeaderRead header = readHeader(settings.path);
  if (!header.err.ok()) {
    out.err = header.err;
    return out;
  }
  if (header.bytes.empty()) {
    return out;  // an empty file
  }
  out.err = checkHeader(settings.path, header.bytes);
  if (!out.err.ok()) {
    return out;
  }
  out.err = openReader(settings, header.bytes, reader, immutable);
  if (!out.err.ok()) {
    return out;
  }
  Facts facts = readFacts(settings.path, reader.get());
  if (!facts.err.ok()) {
    out.err = facts.err;
    return out;
  }
  if (facts.applicationId == 0 && facts.version == 0 && facts.objects == 0) {
    return out;  // an empty database
  }
  out.err = checkFacts(settings.path, facts);
  if (out.err.ok()) {
    out.err = checkObjects(settings.path, reader.get(), facts.version);
  }
  if (out.err.ok()) {
    out.err = checkIntegrity(settings.path, reader.get(), facts.version);
  }
  if (out.err.ok()) {
    out.err = checkValues(settings.path, reader.get());
  }
  if (out.err.ok()) {
    out.shape = StoreShape::kStore;
    out.version = static_cast<int>(facts.version);
  }
  return out;
}
