#include "store/catalogue_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <utility>

#include "store/catalogue_reads.h"
#include "store/page_put.h"
#include "store/run_lock.h"
#include "store/run_progress.h"
#include "store/signal_close.h"
#include "store/store_db.h"
#include "store/store_open.h"
#include "store/store_schema.h"

// The store's handles, declared in the order that lets go of them rightly:
// the database first, the run's lock last.
struct CatalogueStore::Impl {
  explicit Impl(StoreSettings settings) : db(std::move(settings)) {}

  RunLock lock;
  StoreDb db;
};

namespace {

// SQLite's settings for the whole process, before its first use: no
// statistics of memory, which lock a global mutex on every allocation. Too
// late once SQLite is in use (a test's own connection): then it keeps them.
void configureSqlite() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

OpenedStore CatalogueStore::open(const StoreSettings& settings) {
  configureSqlite();
  auto impl = std::make_unique<Impl>(settings);
  int upgradedFrom = 0;
  StoreError err = settings.readOnly
                       ? openForReading(impl->db, impl->lock)
                       : openForWriting(impl->db, impl->lock, upgradedFrom);
  if (!err.ok()) {
    // A file refused is left as it was found, with nothing beside it. Any
    // other opener of the lock file is refused the same.
    if (err.fault == StoreFault::kRefused && impl->lock.createdFile()) {
      (void)::unlink(lockPath(settings.path).c_str());
    }
    return OpenedStore{nullptr, 0, 0, std::move(err)};
  }
  if (!settings.readOnly) {
    armSignalClose(settings.path);
  }
  return OpenedStore{
      std::unique_ptr<CatalogueStore>(new CatalogueStore(std::move(impl))),
      upgradedFrom, upgradedFrom != 0 ? kSchemaVersion : 0, StoreError{}};
}

CatalogueStore::CatalogueStore(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

// From here on SQLite closes the store itself.
CatalogueStore::~CatalogueStore() {
  if (!impl_->db.settings().readOnly) {
    disarmSignalClose();
  }
}

KnownBooks CatalogueStore::knownBooks(std::string_view site,
                                      std::string_view runKey) {
  return readKnownBooks(impl_->db, site, runKey);
}

StoreError CatalogueStore::startRun(std::string_view runKey, RunKind kind,
                                    std::string_view resumeState) {
  if (impl_->db.settings().readOnly) {
    return impl_->db.readOnlyMisuse();
  }
  return beginRun(impl_->db, runKey, kind, resumeState, impl_->db.now());
}

PutResult CatalogueStore::putPage(std::string_view runKey,
                                  const ListingPage& page,
                                  std::string_view resumeState) {
  return putListingPage(impl_->db, runKey, page, resumeState);
}

StoreError CatalogueStore::saveResume(std::string_view runKey,
                                      std::string_view resumeState) {
  if (impl_->db.settings().readOnly) {
    return impl_->db.readOnlyMisuse();
  }
  return saveRun(impl_->db, runKey, std::nullopt, std::nullopt, resumeState,
                 impl_->db.now())
      .err;
}

ResumeState CatalogueStore::resume(std::string_view runKey) {
  return readResume(impl_->db, runKey);
}

StoreError CatalogueStore::finishRun(std::string_view runKey) {
  if (impl_->db.settings().readOnly) {
    return impl_->db.readOnlyMisuse();
  }
  return ::finishRun(impl_->db, runKey, impl_->db.now());
}

StoreError CatalogueStore::dump(
    std::string_view site,
    const std::function<bool(const DumpedRecord&)>& each) {
  return dumpSite(impl_->db, site, each);
}

LatestUpdate CatalogueStore::latestUpdate(std::string_view site) {
  return readLatestUpdate(impl_->db, site);
}

StoreCounts CatalogueStore::counts(std::string_view site) {
  return countSite(impl_->db, site);
}

SiteList CatalogueStore::sitesWithRecords() {
  return readSitesWithRecords(impl_->db);
}
