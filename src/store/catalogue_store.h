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
//   StoreError err = store.startRun(runKey, RunKind::kUpdate, firstCheckpoint);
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

#include <functional>
#include <memory>
#include <string_view>

#include "store/store_values.h"

class CatalogueStore;

struct OpenedStore {
  std::unique_ptr<CatalogueStore> store;  // null on failure
  // The schema version the store was upgraded from as it was opened for
  // writing, and the one it was upgraded to; 0 when it was not.
  int upgradedFrom = 0;
  int upgradedTo = 0;
  StoreError err;
};

class CatalogueStore {
 public:
  // Opens the store at settings.path, creating it (file and tables, in WAL
  // mode) when it is missing or empty. A store for writing is held for as
  // long as it is open, by a lock on "<path>-lock" that the kernel lets go
  // when the process ends; a second opener waits up to busyWait for it,
  // then fails with kBusy. A file that is not SQLite, an SQLite database of
  // another program, a damaged store and one of a newer schema version are
  // refused (kRefused) before anything is written, and left as they were.
  // A store of an earlier schema version is read as it is, and upgraded
  // when it is opened for writing, which needs settings.linkText.
  //
  // The store reads the database only through SQLite. Neither must the
  // rest of the process open and close the file while the store is open:
  // closing any descriptor of a file drops the POSIX locks SQLite holds on
  // it.
  static OpenedStore open(const StoreSettings& settings);

  ~CatalogueStore();
  CatalogueStore(const CatalogueStore&) = delete;
  CatalogueStore& operator=(const CatalogueStore&) = delete;

  // The IDs of `site`'s books with their download page's records, and
  // which of them no finished run has written; the run `runKey`, which may
  // be under way, counts as finished for that.
  KnownBooks knownBooks(std::string_view site, std::string_view runKey = {});

  // Starts the run `runKey` (say, the absolute path of its output) afresh,
  // a run of `kind`: keeps `resumeState` for it, and ends an earlier run of
  // that key that could still go on, unfinished. The books it adds are
  // first seen by this run, also when it is continued.
  StoreError startRun(std::string_view runKey, RunKind kind,
                      std::string_view resumeState);

  // Puts a harvested listing page and the run's new resume state, in one
  // transaction: a crash leaves the store as before the call or as after
  // it. A book whose download page the run read, first seen by a run that
  // did not finish, is this run's from now on: once this one finishes, a
  // finished run has written it. Each book stands once in the store: a book put
  // again is seen again (its last sighting and place updated, its first
  // sighting kept), and the records of a download page read again replace its
  // old ones. A page with no book (its listing page failed) keeps only the
  // resume state.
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

  // The run has nothing left to continue: it finished now, and its resume
  // state goes. None is no failure.
  StoreError finishRun(std::string_view runKey);

  // Calls `each` with every record of `site`'s books, in the catalogue's
  // order, numbered as a harvest of it numbers them: each title of each
  // book takes the next number, from 1, also when it has no record. Stops
  // early when `each` returns false. Reads one snapshot, a record at a
  // time.
  StoreError dump(std::string_view site,
                  const std::function<bool(const DumpedRecord&)>& each);

  StoreCounts counts(std::string_view site);

  LatestUpdate latestUpdate(std::string_view site);

  SiteList sitesWithRecords();

 private:
  struct Impl;
  explicit CatalogueStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#endif  // BOOKLIST_SRC_STORE_CATALOGUE_STORE_H_
