#include "store/catalogue_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "store/place_order.h"
#include "store/sqlite_statement.h"

namespace {

namespace fs = std::filesystem;

// PRAGMA application_id of a catalogue store, "bkls": it tells our
// database from another program's.
constexpr int32_t kApplicationId = 0x626b6c73;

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

StoreError failure(StoreFault fault, std::string text) {
  return StoreError{Error(std::move(text)), fault};
}

StoreFault faultOf(int rc) {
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

// "<op> <path>: <reason>": the system's reason where SQLite could not open
// the file, else SQLite's ("database or disk is full"). SQLite keeps the
// system's error of an open only: that of a failed write is gone by the
// time the statement fails.
StoreError sqliteError(sqlite3* db, int rc, std::string_view op,
                       const std::string& path) {
  const int sysErrno = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (sysErrno != 0 && (rc & 0xff) == SQLITE_CANTOPEN) {
    return StoreError{fileError(op, path, sysErrno), faultOf(rc)};
  }
  const char* why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return failure(faultOf(rc), std::string(op) + " " + path + ": " + why);
}

// SQLite reads a name that starts with "file:" as a URI: a path never is.
std::string sqliteName(const std::string& path) {
  return path.starts_with("file:") ? "./" + path : path;
}

// The file `path` leads to, links followed, as SQLite names its -wal and
// -shm files after it; `path` itself when it leads nowhere yet.
std::string realPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string out = real != nullptr ? real : path;
  std::free(real);
  return out;
}

// The lock of the store at `path`, beside SQLite's own files.
std::string lockPath(const std::string& path) {
  return realPath(path) + "-lock";
}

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
    out.err =
        failure(StoreFault::kIo, "open " + path + ": " + sqlite3_errstr(rc));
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
                  : failure(StoreFault::kIo,
                            "open " + path + ": " + sqlite3_errstr(rc));
    return out;
  }
  sqlite3_int64 size = 0;
  rc = file->pMethods->xFileSize(file, &size);
  if (rc == SQLITE_OK) {
    out.bytes.resize(static_cast<size_t>(std::min<sqlite3_int64>(size, 100)));
    rc = file->pMethods->xRead(file, out.bytes.data(),
                               static_cast<int>(out.bytes.size()), 0);
  }
  if (rc != SQLITE_OK) {
    out.bytes.clear();
    out.err =
        failure(StoreFault::kIo, "read " + path + ": " + sqlite3_errstr(rc));
  }
  return out;
}

// "10 s", "0.3 s".
std::string secondsText(std::chrono::milliseconds wait) {
  const int64_t ms = wait.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    text += "." + std::to_string(ms % 1000 / 100);
  }
  return text + " s";
}

// "2024-05-01 12:00:00": SQLite's own time format, which its date
// functions read and which sorts as it reads.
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

// Resets a cached statement on every way out, so that none holds a read
// transaction open after its use.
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

// A write transaction, rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db) : db_(db) {}
  ~WriteTransaction() {
    if (sqlite3_get_autocommit(db_) == 0) {
      (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // IMMEDIATE: the write lock is taken (or waited for) at once, rather
  // than at the first write, when waiting could no longer help.
  int begin() {
    return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  int commit() {
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_;
};

// A book of the page being put: named once, where it was named last.
struct Entry {
  const std::string* id;
  int64_t position;                 // on the listing page, from 0
  const DownloadHarvest* download;  // the last one read, if any
  std::optional<int64_t> place;     // in the store before the page
  bool known = false;               // with its download page read
};

// Where the books of a page go: which keep their places (kept, as the
// entries), which have moved, and the places of the runs of books placed
// anew between kept ones.
struct Placement {
  std::optional<int64_t> after;  // the place of the run's previous page's end
  std::vector<bool> kept;
  std::vector<std::string_view> moving;
  struct Group {
    size_t first, end;  // entries [first, end)
    std::vector<int64_t> places;
  };
  std::vector<Group> groups;
};

// The books a page names, each once, in page order.
std::vector<Entry> entriesOf(const ListingPage& page) {
  std::unordered_map<std::string_view, size_t> last;
  std::unordered_map<std::string_view, const DownloadHarvest*> download;
  for (size_t i = 0; i < page.books.size(); ++i) {
    const ListedBook& b = page.books[i];
    last[b.bookID] = i;
    if (b.download) {
      download[b.bookID] = &*b.download;
    }
  }
  std::vector<Entry> entries;
  for (size_t i = 0; i < page.books.size(); ++i) {
    const ListedBook& b = page.books[i];
    if (last[b.bookID] != i) {
      continue;
    }
    auto d = download.find(b.bookID);
    entries.push_back(Entry{&b.bookID, static_cast<int64_t>(i),
                            d == download.end() ? nullptr : d->second,
                            std::nullopt, false});
  }
  return entries;
}

// Why `page` cannot be put; empty when it can.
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

// What a record holds, to tell one seen again from one that changed.
using RecordContent = std::tuple<std::string, std::string, std::string,
                                 std::optional<std::string>>;

}  // namespace

struct CatalogueStore::Impl {
  explicit Impl(StoreSettings s) : settings(std::move(s)) {}

  StoreError openForWriting();
  StoreError openForReading();

  // What the file at the path holds: nothing yet (missing or an empty
  // database), or a store of this program; anything else is refused.
  enum class Shape { kEmpty, kStore };
  struct Inspection {
    Shape shape = Shape::kEmpty;
    StoreError err;
  };
  Inspection inspect(SqliteDb& reader);
  StoreError takeLock();
  void signLock();
  StoreError checkWritable(bool exists);
  StoreError configure();
  StoreError createSchema();

  StatementUse sql(const char* text);
  StoreError fail(int rc, std::string_view op) const {
    return sqliteError(db.get(), rc, op, settings.path);
  }
  StoreError refused(std::string why) const {
    return failure(StoreFault::kRefused, settings.path +
                                             " is not a catalogue store (" +
                                             why + "); left unchanged");
  }
  StoreError readOnlyMisuse() const {
    return failure(StoreFault::kInvalid,
                   "write " + settings.path + ": opened for reading only");
  }
  std::string now() const {
    return timeStamp(settings.clock ? settings.clock()
                                    : static_cast<int64_t>(::time(nullptr)));
  }

  struct SiteId {
    std::optional<int64_t> id;
    StoreError err;
  };
  SiteId siteId(std::string_view site, bool create);

  PutResult putPage(std::string_view runKey, const ListingPage& page,
                    std::string_view resumeState);
  StoreError placeBooks(int64_t site, std::string_view runKey,
                        const ListingPage& page, std::vector<Entry>& entries,
                        const std::string& stamp);
  StoreError readPlaces(int64_t site, std::string_view runKey,
                        std::vector<Entry>& entries, Placement& plan);
  StoreError spreadGroups(int64_t site, int64_t page,
                          const std::vector<Entry>& entries, Placement& plan,
                          bool& fits);
  StoreError writePlaces(int64_t site, const ListingPage& page,
                         const std::vector<Entry>& entries,
                         const Placement& plan, const std::string& stamp);
  struct Neighbour {
    std::optional<int64_t> place;
    StoreError err;
  };
  Neighbour neighbour(int64_t site, std::optional<int64_t> from, bool below,
                      const std::vector<std::string_view>& moving);
  Neighbour lastBeforePage(int64_t site, int64_t page,
                           const std::vector<std::string_view>& moving);
  StoreError shift(int64_t site, int64_t after, int64_t by, int64_t size);
  StoreError spreadOut(int64_t site);
  StoreError putRecords(int64_t site, const std::string& bookID,
                        const DownloadHarvest& download,
                        const std::string& stamp);
  StoreError saveRun(std::string_view runKey, std::optional<int64_t> site,
                     std::optional<std::string_view> afterBook, bool newRun,
                     std::string_view resumeState, const std::string& stamp);

  StoreSettings settings;
  bool createdLock = false;  // this open made the lock file
  // Declared in the order that lets go of them rightly: the statements
  // first, then the database, and the run's lock last.
  UniqueFd lock;
  SqliteDb db;
  std::unordered_map<const char*, std::unique_ptr<SqliteStatement>> statements;
};

StatementUse CatalogueStore::Impl::sql(const char* text) {
  std::unique_ptr<SqliteStatement>& st = statements[text];
  if (!st) {
    st = std::make_unique<SqliteStatement>();
    st->prepare(db.get(), text);
  }
  return StatementUse(*st);
}

StoreError CatalogueStore::Impl::takeLock() {
  const std::string name = lockPath(settings.path);
  const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY;
  int fd = -1;
  for (;;) {
    fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL, 0666);
    createdLock = fd >= 0;
    if (fd >= 0 || (errno != EEXIST && errno != EINTR)) {
      break;
    }
    fd = ::open(name.c_str(), flags);
    // Gone again in between: a refused opener took its lock file away.
    if (fd >= 0 || (errno != ENOENT && errno != EINTR)) {
      break;
    }
  }
  lock.reset(fd);
  if (!lock.valid()) {
    // Said of the store: its lock file fails for the reasons it would.
    return StoreError{fileError("open", settings.path, errno), StoreFault::kIo};
  }
  const auto deadline = std::chrono::steady_clock::now() + settings.busyWait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return StoreError{fileError("lock", settings.path, errno),
                        StoreFault::kIo};
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      // The holder wrote its process ID into the lock file.
      char buf[24] = {};
      ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
      std::string holder = "another process";
      if (n > 0 && std::all_of(buf, buf + n,
                               [](char c) { return c >= '0' && c <= '9'; })) {
        holder = "process " + std::string(buf, static_cast<size_t>(n));
      }
      return failure(StoreFault::kBusy,
                     settings.path + " is in use by " + holder +
                         " (another run writing to the same store; waited " +
                         secondsText(settings.busyWait) + ")");
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        left, std::chrono::milliseconds(20)));
  }
  return StoreError{};
}

// Writes the process ID into the lock file, for the message of a run that
// waits for it in vain; only once the store is open, so that an open that
// fails changes nothing.
void CatalogueStore::Impl::signLock() {
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(lock.get(), 0) == 0 &&
      ::pwrite(lock.get(), pid.data(), pid.size(), 0) < 0) {
    // The message would say "another process": no more is lost.
  }
}

// Why the store at `path` cannot be written, before SQLite opens it: a
// connection that cannot write leaves the files of a WAL beside it.
StoreError CatalogueStore::Impl::checkWritable(bool exists) {
  if (exists &&
      ::faccessat(AT_FDCWD, settings.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return StoreError{fileError("open", settings.path, errno), StoreFault::kIo};
  }
  const std::string wal = realPath(settings.path) + "-wal";
  const std::string dir = fs::path(wal).parent_path().string();
  if (::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK,
                  AT_EACCESS) != 0) {
    return StoreError{fileError("create", wal, errno), StoreFault::kIo};
  }
  return StoreError{};
}

CatalogueStore::Impl::Inspection CatalogueStore::Impl::inspect(
    SqliteDb& reader) {
  Inspection out;
  // The header first, as bytes: a file that is no SQLite database, or the
  // database of another program, is refused before SQLite opens it.
  HeaderRead header = readHeader(settings.path);
  if (!header.err.ok()) {
    out.err = header.err;
    return out;
  }
  const std::string& head = header.bytes;
  if (head.empty()) {
    return out;  // empty
  }
  if (head.size() < 100 ||
      std::memcmp(head.data(), "SQLite format 3", 16) != 0) {
    out.err = refused("not an SQLite database");
    return out;
  }
  const int32_t headerId = headerField(head.data() + 68);
  if (headerId != 0 && headerId != kApplicationId) {
    out.err = refused("an SQLite database of another program");
    return out;
  }

  // A database in WAL mode is read with the WAL's shared memory, which a
  // connection makes beside it, and which only one that may write removes
  // again at its close, with the WAL: by checkpointing it, which writes the
  // database when the WAL holds transactions. Then it is not checkpointed,
  // and left as it was. A database in rollback mode is only read.
  const bool walMode = head[18] == 2;
  struct stat walStat;
  const bool walHeld =
      ::stat((realPath(settings.path) + "-wal").c_str(), &walStat) == 0 &&
      walStat.st_size > 0;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      sqliteName(settings.path).c_str(), &raw,
      walMode ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
  reader.reset(raw);
  if (rc != SQLITE_OK) {
    out.err = sqliteError(raw, rc, "open", settings.path);
    return out;
  }
  if (walHeld) {
    (void)sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  (void)sqlite3_busy_timeout(raw, static_cast<int>(settings.busyWait.count()));

  SqliteStatement facts;
  facts.prepare(raw,
                "SELECT (SELECT application_id FROM pragma_application_id),"
                " (SELECT user_version FROM pragma_user_version),"
                " (SELECT count(*) FROM sqlite_schema)");
  rc = facts.step();
  if (rc != SQLITE_ROW) {
    const int primary = rc & 0xff;
    if (primary == SQLITE_NOTADB) {
      out.err = refused("not an SQLite database");
    } else if (primary == SQLITE_CORRUPT) {
      out.err = failure(StoreFault::kRefused, settings.path + " is damaged (" +
                                                  sqlite3_errmsg(raw) +
                                                  "); left unchanged");
    } else {
      out.err = sqliteError(raw, rc, "read", settings.path);
    }
    return out;
  }
  const int64_t applicationId = facts.integer(0);
  const int64_t version = facts.integer(1);
  const int64_t objects = facts.integer(2);
  facts.reset();
  if (applicationId == 0 && version == 0 && objects == 0) {
    out.shape = Shape::kEmpty;
    return out;
  }
  if (applicationId != kApplicationId) {
    out.err = refused("an SQLite database of another program");
    return out;
  }
  if (version > CatalogueStore::kSchemaVersion) {
    out.err = failure(StoreFault::kRefused,
                      settings.path + " is a catalogue store of version " +
                          std::to_string(version) + ", newer than this " +
                          "program's " +
                          std::to_string(CatalogueStore::kSchemaVersion) +
                          "; left unchanged");
    return out;
  }

  // The rest of the store, damaged or not, before anything is written.
  SqliteStatement check;
  check.prepare(raw,
                "SELECT (SELECT count(*) FROM sqlite_schema WHERE type = "
                "'table' AND name IN ('sites', 'books', 'records', 'runs')),"
                " (SELECT group_concat(quick_check, ' ') FROM "
                "pragma_quick_check(1))");
  rc = check.step();
  std::string damage;
  if (rc != SQLITE_ROW) {
    damage = sqlite3_errmsg(raw);
    if (faultOf(rc) != StoreFault::kRefused) {
      out.err = sqliteError(raw, rc, "read", settings.path);
      return out;
    }
  } else if (version < 1 || check.integer(0) != 4) {
    damage = "tables missing";
  } else if (check.text(1) != "ok") {
    damage = std::string(check.text(1));
    std::replace_if(
        damage.begin(), damage.end(),
        [](char c) { return c == '\n' || c == '\r'; }, ' ');
  }
  if (!damage.empty()) {
    out.err = failure(StoreFault::kRefused, settings.path + " is damaged (" +
                                                damage + "); left unchanged");
    return out;
  }
  out.shape = Shape::kStore;
  return out;
}

StoreError CatalogueStore::Impl::configure() {
  sqlite3* raw = db.get();
  (void)sqlite3_busy_timeout(raw, static_cast<int>(settings.busyWait.count()));
  // The records of a page are synced at its commit, as the output is.
  for (const char* pragma :
       {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = FULL"}) {
    int rc = sqlite3_exec(raw, pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      return fail(rc, "open");
    }
  }
  SqliteStatement wal;
  wal.prepare(raw, "PRAGMA journal_mode = WAL");
  int rc = wal.step();
  if (rc != SQLITE_ROW) {
    return fail(rc, "open");
  }
  if (wal.text(0) != "wal") {
    return failure(StoreFault::kIo,
                   "open " + settings.path + ": cannot use a write-ahead log");
  }
  wal.reset();
  if (sqlite3_db_readonly(raw, "main") == 1) {
    return StoreError{fileError("open", settings.path, EACCES),
                      StoreFault::kIo};
  }
  return StoreError{};
}

StoreError CatalogueStore::Impl::createSchema() {
  WriteTransaction txn(db.get());
  int rc = txn.begin();
  if (rc != SQLITE_OK) {
    return fail(rc, "write");
  }
  char* message = nullptr;
  rc = sqlite3_exec(db.get(), kSchema, nullptr, nullptr, &message);
  sqlite3_free(message);  // the handle's errmsg says the same
  if (rc != SQLITE_OK) {
    return fail(rc, "write");
  }
  rc = txn.commit();
  if (rc != SQLITE_OK) {
    return fail(rc, "write");
  }
  return StoreError{};
}

StoreError CatalogueStore::Impl::openForWriting() {
  StoreError err = takeLock();
  if (!err.ok()) {
    return err;
  }
  struct stat st;
  const bool exists = ::stat(settings.path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    return StoreError{fileError("open", settings.path, errno), StoreFault::kIo};
  }
  if (exists && S_ISDIR(st.st_mode)) {
    return StoreError{fileError("open", settings.path, EISDIR),
                      StoreFault::kIo};
  }
  if (exists && !S_ISREG(st.st_mode)) {
    return refused("not a regular file");
  }
  err = checkWritable(exists);
  if (!err.ok()) {
    return err;
  }
  Shape shape = Shape::kEmpty;
  if (exists && st.st_size > 0) {
    SqliteDb reader;
    Inspection seen = inspect(reader);
    if (!seen.err.ok()) {
      return seen.err;
    }
    shape = seen.shape;
  }

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(sqliteName(settings.path).c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  db.reset(raw);
  if (rc != SQLITE_OK) {
    return sqliteError(raw, rc, "open", settings.path);
  }
  err = configure();
  if (err.ok() && shape == Shape::kEmpty) {
    err = createSchema();
  }
  if (err.ok()) {
    signLock();
  }
  return err;
}

StoreError CatalogueStore::Impl::openForReading() {
  struct stat st;
  if (::stat(settings.path.c_str(), &st) != 0) {
    return StoreError{fileError("open", settings.path, errno), StoreFault::kIo};
  }
  if (S_ISDIR(st.st_mode)) {
    return StoreError{fileError("open", settings.path, EISDIR),
                      StoreFault::kIo};
  }
  if (!S_ISREG(st.st_mode)) {
    return refused("not a regular file");
  }
  if (st.st_size == 0) {
    return refused("an empty file");
  }
  Inspection seen = inspect(db);
  if (!seen.err.ok()) {
    return seen.err;
  }
  if (seen.shape == Shape::kEmpty) {
    return refused("an empty database");
  }
  // The connection may write a store in WAL mode; a reader never does.
  int rc = sqlite3_exec(db.get(), "PRAGMA query_only = ON", nullptr, nullptr,
                        nullptr);
  return rc == SQLITE_OK ? StoreError{} : fail(rc, "open");
}

CatalogueStore::Impl::SiteId CatalogueStore::Impl::siteId(std::string_view site,
                                                          bool create) {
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

CatalogueStore::Impl::Neighbour CatalogueStore::Impl::neighbour(
    int64_t site, std::optional<int64_t> from, bool below,
    const std::vector<std::string_view>& moving) {
  Neighbour out;
  // No place is INT64_MIN or INT64_MAX (spreadPlaces keeps inside them),
  // so the open ends stand for "from the first" and "from the last".
  const int64_t start = from ? *from : (below ? INT64_MAX : INT64_MIN);
  StatementUse q =
      below ? sql("SELECT book_id, place FROM books WHERE site_id = ?1 AND "
                  "place < ?2 ORDER BY place DESC")
            : sql("SELECT book_id, place FROM books WHERE site_id = ?1 AND "
                  "place > ?2 ORDER BY place");
  q->bindInt(1, site);
  q->bindInt(2, start);
  for (;;) {
    int rc = q->step();
    if (rc == SQLITE_DONE) {
      return out;
    }
    if (rc != SQLITE_ROW) {
      out.err = fail(rc, "read");
      return out;
    }
    if (std::find(moving.begin(), moving.end(), q->text(0)) == moving.end()) {
      out.place = q->integer(1);
      return out;
    }
  }
}

CatalogueStore::Impl::Neighbour CatalogueStore::Impl::lastBeforePage(
    int64_t site, int64_t page, const std::vector<std::string_view>& moving) {
  Neighbour out;
  StatementUse q =
      sql("SELECT book_id, place FROM books WHERE site_id = ?1 AND page < ?2 "
          "ORDER BY place DESC");
  q->bindInt(1, site);
  q->bindInt(2, page);
  for (;;) {
    int rc = q->step();
    if (rc == SQLITE_DONE) {
      return out;
    }
    if (rc != SQLITE_ROW) {
      out.err = fail(rc, "read");
      return out;
    }
    if (std::find(moving.begin(), moving.end(), q->text(0)) == moving.end()) {
      out.place = q->integer(1);
      return out;
    }
  }
}

// Books after `after` stand `by` places further on the listing pages (back,
// when negative, and by at most one page): pages of `size` books.
StoreError CatalogueStore::Impl::shift(int64_t site, int64_t after, int64_t by,
                                       int64_t size) {
  StatementUse q =
      sql("UPDATE books SET page = page + (page_position + ?3 + ?4) / ?4 - 1, "
          "page_position = (page_position + ?3 + ?4) % ?4 "
          "WHERE site_id = ?1 AND place > ?2");
  q->bindInt(1, site);
  q->bindInt(2, after);
  q->bindInt(3, by);
  q->bindInt(4, size);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : fail(rc, "write");
}

// Gives the site's books places kPlaceStep apart again, in their order:
// for when books were placed so often between the same two that no place
// is left there.
StoreError CatalogueStore::Impl::spreadOut(int64_t site) {
  std::vector<std::string> ids;
  {
    StatementUse q = sql(
        "SELECT book_id FROM books WHERE site_id = ?1 ORDER BY place, book_id");
    q->bindInt(1, site);
    int rc;
    while ((rc = q->step()) == SQLITE_ROW) {
      ids.emplace_back(q->text(0));
    }
    if (rc != SQLITE_DONE) {
      return fail(rc, "read");
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    StatementUse q =
        sql("UPDATE books SET place = ?3 WHERE site_id = ?1 AND book_id = ?2");
    q->bindInt(1, site);
    q->bindText(2, ids[i]);
    q->bindInt(3, static_cast<int64_t>(i) * kPlaceStep);
    int rc = q->step();
    if (rc != SQLITE_DONE) {
      return fail(rc, "write");
    }
  }
  return StoreError{};
}

StoreError CatalogueStore::Impl::placeBooks(int64_t site,
                                            std::string_view runKey,
                                            const ListingPage& page,
                                            std::vector<Entry>& entries,
                                            const std::string& stamp) {
  for (int attempt = 0;; ++attempt) {
    Placement plan;
    StoreError err = readPlaces(site, runKey, entries, plan);
    if (!err.ok()) {
      return err;
    }
    bool fits = true;
    err = spreadGroups(site, page.number, entries, plan, fits);
    if (!err.ok()) {
      return err;
    }
    if (fits) {
      return writePlaces(site, page, entries, plan, stamp);
    }
    if (attempt > 0) {
      return failure(StoreFault::kInvalid, "write " + settings.path +
                                               ": no place left for page " +
                                               std::to_string(page.number));
    }
    // Every place changes: they are read again.
    err = spreadOut(site);
    if (!err.ok()) {
      return err;
    }
  }
}

// Where the books stand now, where the run's previous page ended, which
// books keep their places and which runs of them are placed anew.
StoreError CatalogueStore::Impl::readPlaces(int64_t site,
                                            std::string_view runKey,
                                            std::vector<Entry>& entries,
                                            Placement& plan) {
  for (Entry& e : entries) {
    StatementUse q =
        sql("SELECT place, titles IS NOT NULL FROM books WHERE site_id = ?1 "
            "AND book_id = ?2");
    q->bindInt(1, site);
    q->bindText(2, *e.id);
    int rc = q->step();
    if (rc == SQLITE_ROW) {
      e.place = q->integer(0);
      e.known = q->integer(1) != 0;
    } else if (rc != SQLITE_DONE) {
      return fail(rc, "read");
    }
  }
  {
    StatementUse q =
        sql("SELECT b.place FROM runs AS r JOIN books AS b ON b.site_id = "
            "r.site_id AND b.book_id = r.after_book WHERE r.run_key = ?1 AND "
            "r.site_id = ?2");
    q->bindText(1, runKey);
    q->bindInt(2, site);
    int rc = q->step();
    if (rc == SQLITE_ROW) {
      plan.after = q->integer(0);
    } else if (rc != SQLITE_DONE) {
      return fail(rc, "read");
    }
  }

  std::vector<std::optional<int64_t>> places;
  for (const Entry& e : entries) {
    places.push_back(e.place);
  }
  plan.kept = keptInOrder(places, plan.after);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].place && !plan.kept[i]) {
      plan.moving.push_back(*entries[i].id);
    }
  }
  for (size_t i = 0; i < entries.size();) {
    if (plan.kept[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < entries.size() && !plan.kept[end]) {
      ++end;
    }
    plan.groups.push_back(Placement::Group{i, end, {}});
    i = end;
  }
  return StoreError{};
}

// The places of each run of books placed anew; `fits` false when one run
// finds no room between its neighbours.
StoreError CatalogueStore::Impl::spreadGroups(int64_t site, int64_t page,
                                              const std::vector<Entry>& entries,
                                              Placement& plan, bool& fits) {
  for (Placement::Group& g : plan.groups) {
    // Each run goes right after the book before it: a kept one, else the
    // one before the kept book after it; on a page of books placed anew,
    // the last of the run's previous page, else the last of the pages
    // before it. Then no other book stands between them.
    Neighbour low;
    if (g.first > 0) {
      low.place = entries[g.first - 1].place;
    } else if (g.end < entries.size()) {
      low = neighbour(site, entries[g.end].place, true, plan.moving);
    } else if (plan.after) {
      low.place = plan.after;
    } else {
      low = lastBeforePage(site, page, plan.moving);
    }
    if (!low.err.ok()) {
      return low.err;
    }
    Neighbour high = neighbour(site, low.place, false, plan.moving);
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

// Writes the places, and the listing pages' layout: a book that moves
// leaves a gap that the books after it close, and each book placed pushes
// those after it on; then each book of the page stands where it does.
StoreError CatalogueStore::Impl::writePlaces(int64_t site,
                                             const ListingPage& page,
                                             const std::vector<Entry>& entries,
                                             const Placement& plan,
                                             const std::string& stamp) {
  int64_t size = 0;
  {
    StatementUse q = sql(
        "UPDATE sites SET page_size = max(page_size, ?2) WHERE site_id = ?1 "
        "RETURNING page_size");
    q->bindInt(1, site);
    q->bindInt(2, static_cast<int64_t>(page.books.size()));
    int rc = q->step();
    if (rc != SQLITE_ROW) {
      return fail(rc, "write");
    }
    size = q->integer(0);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].place && !plan.kept[i]) {
      StoreError err = shift(site, *entries[i].place, -1, size);
      if (!err.ok()) {
        return err;
      }
    }
  }
  for (const Placement::Group& g : plan.groups) {
    for (size_t i = g.first; i < g.end; ++i) {
      const Entry& e = entries[i];
      StatementUse q =
          e.place ? sql("UPDATE books SET place = ?3 WHERE site_id = ?1 AND "
                        "book_id = ?2")
                  : sql("INSERT INTO books (site_id, book_id, place, page, "
                        "page_position, first_seen, last_seen) VALUES (?1, "
                        "?2, ?3, ?4, ?5, ?6, ?6)");
      q->bindInt(1, site);
      q->bindText(2, *e.id);
      q->bindInt(3, g.places[i - g.first]);
      if (!e.place) {
        q->bindInt(4, page.number);
        q->bindInt(5, e.position);
        q->bindText(6, stamp);
      }
      int rc = q->step();
      if (rc != SQLITE_DONE) {
        return fail(rc, "write");
      }
    }
    StoreError err = shift(site, g.places.back(),
                           static_cast<int64_t>(g.end - g.first), size);
    if (!err.ok()) {
      return err;
    }
  }
  for (const Entry& e : entries) {
    StatementUse q =
        sql("UPDATE books SET page = ?3, page_position = ?4, last_seen = ?5 "
            "WHERE site_id = ?1 AND book_id = ?2");
    q->bindInt(1, site);
    q->bindText(2, *e.id);
    q->bindInt(3, page.number);
    q->bindInt(4, e.position);
    q->bindText(5, stamp);
    int rc = q->step();
    if (rc != SQLITE_DONE) {
      return fail(rc, "write");
    }
  }
  return StoreError{};
}

StoreError CatalogueStore::Impl::putRecords(int64_t site,
                                            const std::string& bookID,
                                            const DownloadHarvest& download,
                                            const std::string& stamp) {
  {
    StatementUse q =
        sql("UPDATE books SET titles = ?3, title = ?4 WHERE site_id = ?1 AND "
            "book_id = ?2");
    q->bindInt(1, site);
    q->bindText(2, bookID);
    q->bindInt(3, static_cast<int64_t>(download.titles.size()));
    q->bindOptionalText(4, download.titles.empty()
                               ? std::nullopt
                               : std::optional<std::string_view>(
                                     download.titles.front().readerText));
    int rc = q->step();
    if (rc != SQLITE_DONE) {
      return fail(rc, "write");
    }
  }
  // A record the page still has, unchanged, keeps its first sighting.
  std::map<std::pair<int64_t, int64_t>, std::pair<RecordContent, std::string>>
      old;
  {
    StatementUse q = sql(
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
      old[{q->integer(0), q->integer(1)}] = {std::move(content),
                                             std::string(q->text(6))};
    }
    if (rc != SQLITE_DONE) {
      return fail(rc, "read");
    }
  }
  {
    StatementUse q =
        sql("DELETE FROM records WHERE site_id = ?1 AND book_id = ?2");
    q->bindInt(1, site);
    q->bindText(2, bookID);
    int rc = q->step();
    if (rc != SQLITE_DONE) {
      return fail(rc, "write");
    }
  }
  size_t way = 0;
  for (size_t i = 0; i < download.records.size(); ++i) {
    const StoredRecord& r = download.records[i];
    if (i > 0 && download.records[i - 1].titleIndex != r.titleIndex) {
      way = 0;
    }
    const StoredTitle& title = download.titles[r.titleIndex];
    std::string firstSeen = stamp;
    auto o = old.find(
        {static_cast<int64_t>(r.titleIndex), static_cast<int64_t>(way)});
    if (o != old.end() &&
        o->second.first ==
            RecordContent{title.html, title.readerText, r.link, r.code}) {
      firstSeen = o->second.second;
    }
    StatementUse q =
        sql("INSERT INTO records (site_id, book_id, title_index, way, kind, "
            "title_html, title, link, code, first_seen, last_seen) VALUES (?1, "
            "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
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
    if (rc != SQLITE_DONE) {
      return fail(rc, "write");
    }
    ++way;
  }
  return StoreError{};
}

// Keeps the run's resume state; with `site`, also where its last page
// ended (`afterBook`), and with `newRun` forgets that.
StoreError CatalogueStore::Impl::saveRun(
    std::string_view runKey, std::optional<int64_t> site,
    std::optional<std::string_view> afterBook, bool newRun,
    std::string_view resumeState, const std::string& stamp) {
  StatementUse q =
      site || newRun
          ? sql("INSERT INTO runs (run_key, site_id, after_book, resume, "
                "saved) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (run_key) DO "
                "UPDATE SET site_id = excluded.site_id, after_book = "
                "excluded.after_book, resume = excluded.resume, saved = "
                "excluded.saved")
          : sql("INSERT INTO runs (run_key, site_id, after_book, resume, "
                "saved) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (run_key) DO "
                "UPDATE SET resume = excluded.resume, saved = excluded.saved");
  q->bindText(1, runKey);
  if (site) {
    q->bindInt(2, *site);
  }
  q->bindOptionalText(3, afterBook);
  q->bindText(4, resumeState);
  q->bindText(5, stamp);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : fail(rc, "write");
}

PutResult CatalogueStore::Impl::putPage(std::string_view runKey,
                                        const ListingPage& page,
                                        std::string_view resumeState) {
  PutResult out;
  if (settings.readOnly) {
    out.err = readOnlyMisuse();
    return out;
  }
  std::string misuse = misuseOf(runKey, page);
  if (!misuse.empty()) {
    out.err = failure(StoreFault::kInvalid,
                      "write " + settings.path + ": page " +
                          std::to_string(page.number) + ": " + misuse);
    return out;
  }
  WriteTransaction txn(db.get());
  int rc = txn.begin();
  if (rc != SQLITE_OK) {
    out.err = fail(rc, "write");
    return out;
  }
  const std::string stamp = now();
  std::vector<Entry> entries = entriesOf(page);
  if (entries.empty()) {
    out.err =
        saveRun(runKey, std::nullopt, std::nullopt, false, resumeState, stamp);
  } else {
    SiteId site = siteId(page.site, true);
    out.err = site.err;
    if (out.err.ok()) {
      out.err = placeBooks(*site.id, runKey, page, entries, stamp);
    }
    for (const Entry& e : entries) {
      if (!out.err.ok()) {
        break;
      }
      if (e.download) {
        out.err = putRecords(*site.id, *e.id, *e.download, stamp);
        out.newBooks += e.known ? 0 : 1;
      }
    }
    if (out.err.ok()) {
      out.err = saveRun(runKey, site.id, *entries.back().id, false, resumeState,
                        stamp);
    }
  }
  if (out.err.ok()) {
    rc = txn.commit();
    if (rc != SQLITE_OK) {
      out.err = fail(rc, "write");
    }
  }
  if (!out.err.ok()) {
    out.newBooks = 0;
  }
  return out;
}

OpenedStore CatalogueStore::open(const StoreSettings& settings) {
  auto impl = std::make_unique<Impl>(settings);
  StoreError err =
      settings.readOnly ? impl->openForReading() : impl->openForWriting();
  if (!err.ok()) {
    // A file refused is left as it was found, with nothing beside it. Any
    // other opener of the lock file is refused the same.
    if (err.fault == StoreFault::kRefused && impl->createdLock) {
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
  KnownBooks out;
  Impl::SiteId id = impl_->siteId(site, false);
  if (!id.err.ok() || !id.id) {
    out.err = id.err;
    return out;
  }
  StatementUse q = impl_->sql(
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
    out.err = impl_->fail(rc, "read");
  }
  return out;
}

StoreError CatalogueStore::startRun(std::string_view runKey,
                                    std::string_view resumeState) {
  if (impl_->settings.readOnly) {
    return impl_->readOnlyMisuse();
  }
  return impl_->saveRun(runKey, std::nullopt, std::nullopt, true, resumeState,
                        impl_->now());
}

PutResult CatalogueStore::putPage(std::string_view runKey,
                                  const ListingPage& page,
                                  std::string_view resumeState) {
  return impl_->putPage(runKey, page, resumeState);
}

StoreError CatalogueStore::saveResume(std::string_view runKey,
                                      std::string_view resumeState) {
  if (impl_->settings.readOnly) {
    return impl_->readOnlyMisuse();
  }
  return impl_->saveRun(runKey, std::nullopt, std::nullopt, false, resumeState,
                        impl_->now());
}

ResumeState CatalogueStore::resume(std::string_view runKey) {
  ResumeState out;
  StatementUse q = impl_->sql("SELECT resume FROM runs WHERE run_key = ?1");
  q->bindText(1, runKey);
  int rc = q->step();
  if (rc == SQLITE_ROW) {
    out.state = std::string(q->text(0));
  } else if (rc != SQLITE_DONE) {
    out.err = impl_->fail(rc, "read");
  }
  return out;
}

StoreError CatalogueStore::finishRun(std::string_view runKey) {
  if (impl_->settings.readOnly) {
    return impl_->readOnlyMisuse();
  }
  StatementUse q = impl_->sql("DELETE FROM runs WHERE run_key = ?1");
  q->bindText(1, runKey);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : impl_->fail(rc, "write");
}

StoreError CatalogueStore::dump(
    std::string_view site,
    const std::function<bool(const DumpedRecord&)>& each) {
  Impl::SiteId id = impl_->siteId(site, false);
  if (!id.err.ok() || !id.id) {
    return id.err;
  }
  // The books in order, each with its records in order: the index on
  // (site_id, place) and the records' key give both, with no sort.
  StatementUse q = impl_->sql(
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
  return rc == SQLITE_DONE ? StoreError{} : impl_->fail(rc, "read");
}

StoreCounts CatalogueStore::counts(std::string_view site) {
  StoreCounts out;
  Impl::SiteId id = impl_->siteId(site, false);
  if (!id.err.ok() || !id.id) {
    out.err = id.err;
    return out;
  }
  StatementUse q = impl_->sql(
      "SELECT (SELECT count(*) FROM books WHERE site_id = ?1), (SELECT "
      "count(titles) FROM books WHERE site_id = ?1), (SELECT count(*) FROM "
      "records WHERE site_id = ?1)");
  q->bindInt(1, *id.id);
  int rc = q->step();
  if (rc != SQLITE_ROW) {
    out.err = impl_->fail(rc, "read");
    return out;
  }
  out.books = q->integer(0);
  out.harvestedBooks = q->integer(1);
  out.records = q->integer(2);
  return out;
}
