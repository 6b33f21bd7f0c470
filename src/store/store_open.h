#ifndef BOOKLIST_SRC_STORE_STORE_OPEN_H_
#define BOOKLIST_SRC_STORE_STORE_OPEN_H_

// Opening a store's database: for writing, under the run lock, made when it
// is missing or empty; for reading, only a store that is there. Both refuse
// a file that is no store of ours before anything is written
// (file_inspection.h), and leave it as it was.
//
//   StoreDb db(settings);
//   RunLock lock;  // held while db is open
//   int upgradedFrom = 0;
//   StoreError err = settings.readOnly
//                        ? openForReading(db, lock)
//                        : openForWriting(db, lock, upgradedFrom);

#include "store/run_lock.h"
#include "store/store_db.h"

// Takes `lock` for the store at db.path(), waiting db.settings().busyWait
// for another run; then opens db.connection() in WAL mode, with foreign
// keys and full syncs, and makes the tables in a file missing or empty.
// A file that cannot be written fails (kIo) before SQLite opens it, which
// would leave the WAL's files behind. A store of an earlier schema version
// is upgraded (schema_upgrade.h), and `upgradedFrom` set to that version;
// else it is 0. On success the lock names this process.
StoreError openForWriting(StoreDb& db, RunLock& lock, int& upgradedFrom);

// Opens db.connection() on the store at db.path() to read it, without the
// run lock; refuses a file missing (kIo), empty, or an empty database
// (kRefused). The connection then writes nothing: a store of an earlier
// schema version is read as it is, as the reads of catalogue_reads.h
// read every version alike. A reader who is not the
// file's owner (nor root) makes no file beside it, which would be theirs
// and stop the owner's runs: with the write-ahead log's files there, it
// reads through them; without, it holds `lock` shared, so that no run
// starts meanwhile, and reads the file as one nothing changes; with only
// one of them, it is refused (kRefused).
StoreError openForReading(StoreDb& db, RunLock& lock);

#endif  // BOOKLIST_SRC_STORE_STORE_OPEN_H_
