#ifndef BOOKLIST_SRC_STORE_CATALOGUE_STORE_H_
#define BOOKLIST_SRC_STORE_CATALOGUE_STORE_H_

// The catalogue store: the books and records that harvests of a site have
// seen, kept in an SQLite database, so that a later run fetches only what
// is new, and the catalogue can be written out again without the site.
// docs/store.md describes its tables.
//
//   OpenedStore opened = CatalogueStore::open({.path = "books.db"});
//   if (!opened.err.ok()) { ... opened.err.fault picks the exit status ... }
//   CatalogueStore& store = *opened.store;
//   KnownBooks known = store.knownBooks(site);  // not fetched again
//   StoreError err = store.startRun(runKey, firstCheckpoint);
//   // After each listing page, its books and the checkpoint together:
//   PutResult put = store.putPage(runKey, page, checkpoint);
//   // When the run has nothing left to continue:
//   err = store.finishRun(runKey);
//
//   // Every record of the site, numbered as a harvest numbers them:
//   err = store.dump(site, [&](const DumpedRecord& rec) { return ...; });
//
// Every call that can fail returns a StoreError beside its result: empty on
// success, else one line of text and a fault the caller maps to an exit
// status. A store is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"

// What kind of failure a StoreError is.
enum class StoreFault {
  kNone,
  // Another run holds the store, still after the wait.
  kBusy,
  // Not a store of this program (not SQLite, another program's database),
  // damaged, or of a newer version. The file is left as it was.
  kRefused,
  // It could not be read or written: a read-only file or directory, a full
  // disk, a failing device. What was committed before stays.
  kIo,
  // The call breaks its contract (a record of a title the book does not
  // have, a write to a store opened for reading); nothing was written.
  kInvalid,
};

struct [[nodiscard]] StoreError {
  Error err;
  StoreFault fault = StoreFault::kNone;

  bool ok() const { return err.ok(); }
  const std::string& text() const { return err.text(); }
};

struct StoreSettings {
  std::string path;
  // For reading only (a dump): takes no run lock, so it does not wait for
  // a run that writes, and writes nothing itself.
  bool readOnly = false;
  // How long open waits for another run to let the store go, and a
  // statement for another program's lock on the database.
  std::chrono::milliseconds busyWait{10000};
  // The time stamps' clock, in seconds since the epoch; the system's when
  // empty.
  std::function<int64_t()> clock;
};

// A title of a download page.
struct StoredTitle {
  std::string html;        // as on the page: from after 《 to the anchor's end
  std::string readerText;  // as a reader sees it (readerTitle)
};

// A record: a title of the download page and one of its ways.
struct StoredRecord {
  size_t titleIndex = 0;  // into DownloadHarvest::titles
  // A link record: the cloud-disk link. A key record: the site's key
  // address for the book. As the record has it, byte for byte.
  std::string link;
  // A key record's extraction code, as on the page; none for a link record.
  std::optional<std::string> code;
};

// What a book's download page yielded.
struct DownloadHarvest {
  // Every title on the page, with records or without: each takes a number.
  std::vector<StoredTitle> titles;
  // In the order the harvest writes them: by title, then way.
  std::vector<StoredRecord> records;
};

// A book a listing page names.
struct ListedBook {
  std::string bookID;
  // Its download page's harvest; none when it was not read in this run
  // (known already, failed, or skipped after a failure): a book the store
  // has keeps its records, and one it has not waits for a later run.
  std::optional<DownloadHarvest> download;
};

// One listing page of a site and what its books yielded.
struct ListingPage {
  std::string site;               // the site's root, "https://books.example"
  int64_t number = 0;             // the page
  std::vector<ListedBook> books;  // every book the page names, in its order
};

struct PutResult {
  StoreError err;
  // Books whose download page was read for the first time.
  int64_t newBooks = 0;
};

// Books the store has with the records of their download page: a run that
// fetches only what is new skips them. A book whose download page failed,
// or gave no record, is not among them: the next run reads it again.
struct KnownBooks {
  std::unordered_set<std::string> ids;
  StoreError err;
};

// A run's resume state (the checkpoint the command line keeps); none when
// the run has none.
struct ResumeState {
  std::optional<std::string> state;
  // Without a state: the run keys the store holds a state for, in the
  // order of their text (an output moved since its run stands under its
  // old path).
  std::vector<std::string> otherRuns;
  StoreError err;
};

// The roots of the sites a dump gives records of, in the order of their
// text.
struct SiteList {
  std::vector<std::string> roots;
  StoreError err;
};

struct StoreCounts {
  int64_t books = 0;           // listed, with their download page read or not
  int64_t harvestedBooks = 0;  // with their download page read
  int64_t records = 0;
  StoreError err;
};

// A stored record as a dump gives it. The views are valid during the call
// that receives it.
struct DumpedRecord {
  int64_t number;  // as a harvest of the whole stored catalogue numbers it
  int64_t page;    // the listing page its book stands on, as far as known
  std::string_view bookID;
  std::string_view title;                // as on the page
  std::string_view readerTitle;          // as a reader sees it
  std::string_view link;                 // as on the page
  std::optional<std::string_view> code;  // a key record's; none for a link
};

class CatalogueStore;

struct OpenedStore {
  std::unique_ptr<CatalogueStore> store;  // null on failure
  StoreError err;
};

class CatalogueStore {
 public:
  // The schema version this program writes, kept in PRAGMA user_version.
  static constexpr int kSchemaVersion = 1;

  // Opens the store at settings.path, creating it (file and tables, in WAL
  // mode) when it is missing or empty. A store for writing is held for as
  // long as it is open, by a lock on "<path>-lock" that the kernel lets go
  // when the process ends; a second opener waits up to busyWait for it,
  // then fails with kBusy. A file that is not SQLite, an SQLite database of
  // another program, a damaged store and one of a newer schema version are
  // refused (kRefused) before anything is written, and left as they were.
  //
  // The store reads the database only through SQLite. Neither must the
  // rest of the process open and close the file while the store is open:
  // closing any descriptor of a file drops the POSIX locks SQLite holds on
  // it.
  static OpenedStore open(const StoreSettings& settings);

  ~CatalogueStore();
  CatalogueStore(const CatalogueStore&) = delete;
  CatalogueStore& operator=(const CatalogueStore&) = delete;

  // The IDs of `site`'s books with their download page's records.
  KnownBooks knownBooks(std::string_view site);

  // Starts the run `runKey` (say, the absolute path of its output) afresh:
  // keeps `resumeState` for it, and forgets where an earlier run of that
  // key left off.
  StoreError startRun(std::string_view runKey, std::string_view resumeState);

  // Puts a harvested listing page and the run's new resume state, in one
  // transaction: a crash leaves the store as before the call or as after
  // it. Each book stands once in the store: a book put again is seen again
  // (its last sighting and place updated, its first sighting kept), and the
  // records of a download page read again replace its old ones. A page
  // with no book (its listing page failed) keeps only the resume state.
  //
  // New books go where the page puts them: before the first book of the
  // page the store knows, after the last, between two; on a page of new
  // books only, after the books of the run's previous page. A book that
  // stands elsewhere in the store than the page says has moved, and moves.
  // A book named twice stands where it was named last.
  PutResult putPage(std::string_view runKey, const ListingPage& page,
                    std::string_view resumeState);

  // Replaces the run's resume state, as putPage does, without a page.
  StoreError saveResume(std::string_view runKey, std::string_view resumeState);

  ResumeState resume(std::string_view runKey);

  // The run has nothing left to continue: its resume state goes. None is
  // no failure.
  StoreError finishRun(std::string_view runKey);

  // Calls `each` with every record of `site`'s books, in the catalogue's
  // order, numbered as a harvest of it numbers them: each title of each
  // book takes the next number, from 1, also when it has no record. Stops
  // early when `each` returns false. Reads one snapshot, a record at a
  // time.
  StoreError dump(std::string_view site,
                  const std::function<bool(const DumpedRecord&)>& each);

  StoreCounts counts(std::string_view site);

  SiteList sitesWithRecords();

 private:
  struct Impl;
  explicit CatalogueStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#endif  // BOOKLIST_SRC_STORE_CATALOGUE_STORE_H_
