#include "store/store_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "store/file_inspection.h"
#include "store/schema_upgrade.h"
#include "store/store_schema.h"

namespace {

// What stands at the store's path.
struct FileKind {
  bool exists = false;
  int64_t size = 0;
  uid_t owner = 0;
  StoreError err;
};

// Nothing, or a regular file: a directory fails as opening it would, and
// anything else (a device, a pipe) is refused.
FileKind fileKind(const std::string& path) {
  FileKind out;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      out.err = StoreError{fileError("open", path, errno), StoreFault::kIo};
    }
    return out;
  }
  out.exists = true;
  out.size = static_cast<int64_t>(st.st_size);
  out.owner = st.st_uid;
  if (S_ISDIR(st.st_mode)) {
    out.err = StoreError{fileError("open", path, EISDIR), StoreFault::kIo};
  } else if (!S_ISREG(st.st_mode)) {
    out.err = notAStore(path, "not a regular file");
  }
  return out;
}

// Why the store at `path` cannot be written, before SQLite opens it: a
// connection that cannot write leaves the files of a WAL beside it.
StoreError checkWritable(const std::string& path, bool exists) {
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return StoreError{fileError("open", path, errno), StoreFault::kIo};
  }
  const std::string wal = realPath(path) + "-wal";
  const std::string dir = std::filesystem::path(wal).parent_path().string();
  if (::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK,
                  AT_EACCESS) != 0) {
    return StoreError{fileError("create", wal, errno), StoreFault::kIo};
  }
  return StoreError{};
}

// The settings of the writing connection.
StoreError configure(StoreDb& db) {
  sqlite3* raw = db.get();
  (void)sqlite3_busy_timeout(raw,
                             static_cast<int>(db.settings().busyWait.count()));
  // A commit outlives a crash or kill of the program at once, and a power
  // loss once the log is next synced (at a checkpoint): what such a loss
  // takes is a few last pages, never the store's consistency, and as the
  // output is synced before each commit, --continue cuts it back to the
  // last page the store kept and goes on from there.
  for (const char* pragma :
       {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"}) {
    int rc = sqlite3_exec(raw, pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      return db.fail(rc, "open");
    }
  }
  SqliteStatement wal;
  wal.prepare(raw, "PRAGMA journal_mode = WAL");
  int rc = wal.step();
  if (rc != SQLITE_ROW) {
    return db.fail(rc, "open");
  }
  if (wal.text(0) != "wal") {
    return storeFailure(StoreFault::kIo,
                        "open " + db.path() + ": cannot use a write-ahead log");
  }
  wal.reset();
  // Every commit is copied from the log into the database at once (a
  // passive checkpoint, which waits for no reader): a run that a signal
  // ends, which closes no connection, or a kill, leaves its pages in the
  // database file rather than in the log only.
  if (sqlite3_wal_autocheckpoint(raw, 1) != SQLITE_OK) {
    return db.fail(sqlite3_errcode(raw), "open");
  }
  if (sqlite3_db_readonly(raw, "main") == 1) {
    return StoreError{fileError("open", db.path(), EACCES), StoreFault::kIo};
  }
  return StoreError{};
}

}  // namespace

StoreError openForWriting(StoreDb& db, RunLock& lock, int& upgradedFrom) {
  upgradedFrom = 0;
  if (!db.settings().linkText) {
    return storeFailure(StoreFault::kInvalid,
                        "open " + db.path() + ": no reading of links given");
  }
  StoreError err = lock.take(db.path(), db.settings().busyWait);
  if (!err.ok()) {
    return err;
  }
  FileKind kind = fileKind(db.path());
  if (!kind.err.ok()) {
    return kind.err;
  }
  err = checkWritable(db.path(), kind.exists);
  if (!err.ok()) {
    return err;
  }
  StoreShape shape = StoreShape::kEmpty;
  int version = kSchemaVersion;
  if (kind.size > 0) {
    // A connection of its own, closed before the store's opens.
    SqliteDb reader;
    Inspection seen = inspectStore(db.settings(), reader);
    if (!seen.err.ok()) {
      return seen.err;
    }
    shape = seen.shape;
    version = seen.version;
  }

  // One thread uses the connection, so it takes no mutex on every call.
  int rc = openConnection(
      sqliteName(db.path()),
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      db.connection());
  if (rc != SQLITE_OK) {
    return db.fail(rc, "open");
  }
  err = configure(db);
  if (err.ok() && shape == StoreShape::kEmpty) {
    err = createSchema(db);
  } else if (err.ok() && version < kSchemaVersion) {
    err = upgradeSchema(db, version);
    upgradedFrom = err.ok() ? version : 0;
  }
  if (err.ok()) {
    lock.sign();
  }
  return err;
}

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

StoreError openForReading(StoreDb& db, RunLock& lock) {
  FileKind kind = fileKind(db.path());
  if (!kind.err.ok()) {
    return kind.err;
  }
  if (!kind.exists) {
    return StoreError{fileError("open", db.path(), ENOENT), StoreFault::kIo};
  }
  if (kind.size == 0) {
    return notAStore(db.path(), "an empty file");
  }
  // SQLite makes the files of the log as the user who opens, and gives
  // them to the owner only when that is root.
  const bool guest = ::geteuid() != 0 && ::geteuid() != kind.owner;
  bool immutable = false;
  if (guest) {
    const std::string wal = realPath(db.path()) + "-wal";
    const std::string shm = realPath(db.path()) + "-shm";
    if (!exists(wal) && !exists(shm)) {
      StoreError err = lock.share(db.path(), db.settings().busyWait);
      if (!err.ok()) {
        return err;
      }
      // No run has the store open now, unless one ended by a crash.
      immutable = !exists(wal) && !exists(shm);
    }
    if (!immutable && (!exists(wal) || !exists(shm))) {
      return storeFailure(
          StoreFault::kRefused,
          db.path() + " belongs to another user, and reading it would make " +
              db.path() + (exists(wal) ? "-shm" : "-wal") +
              ", which would stop that user's runs; left unchanged");
    }
  }
  Inspection seen = inspectStore(db.settings(), db.connection(), immutable);
  if (!seen.err.ok()) {
    return seen.err;
  }
  if (seen.shape == StoreShape::kEmpty) {
    return notAStore(db.path(), "an empty database");
  }
  // The connection may write a store in WAL mode; a reader never does.
  int rc = sqlite3_exec(db.get(), "PRAGMA query_only = ON", nullptr, nullptr,
                        nullptr);
  return rc == SQLITE_OK ? StoreError{} : db.fail(rc, "open");
}
