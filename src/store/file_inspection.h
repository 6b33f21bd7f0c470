#ifndef BOOKLIST_SRC_STORE_FILE_INSPECTION_H_
#define BOOKLIST_SRC_STORE_FILE_INSPECTION_H_

// What the file at a store's path holds, read before anything is written to
// it: nothing yet (an empty file or an empty database), or a store of this
// program; anything else is refused and left as it was.
//
//   SqliteDb reader;
//   Inspection seen = inspectStore(settings, reader);
//   if (!seen.err.ok()) { ... kRefused: not ours, newer, or damaged ... }
//   if (seen.shape == StoreShape::kEmpty) { ... create the tables ... }

#include "store/sqlite_statement.h"
#include "store/store_values.h"

enum class StoreShape { kEmpty, kStore };

struct Inspection {
  StoreShape shape = StoreShape::kEmpty;
  // A store's schema version, kOldestSchemaVersion to kSchemaVersion
  // (store_schema.h): one of an earlier version is read as it is.
  int version = 0;
  StoreError err;
};

// Reads the file at settings.path, which is there: first its header, as
// bytes, so that a file that is no SQLite database, and the database of
// another program, are refused before SQLite opens it; then, through a
// connection it opens into `reader`, the database's application ID and
// version, its objects (every one must be of store_schema's for that
// version), its tables, what PRAGMA quick_check finds, and the integers
// the store's code reads back (each within the bounds its arithmetic
// needs). A store of a newer
// version than kSchemaVersion, one with an object of someone else's, one
// whose tables are missing, a damaged one and one with a value out of
// range are refused too (kRefused), naming what is wrong; a file that
// cannot be read is kIo. `reader` waits settings.busyWait for another program's
// lock; it leaves the file as it was when it closes. With `immutable`, `reader`
// is opened as a file nothing changes (openImmutable in store_db.h): the caller
// sees to that.
Inspection inspectStore(const StoreSettings& settings, SqliteDb& reader,
                        bool immutable = false);

#endif  // BOOKLIST_SRC_STORE_FILE_INSPECTION_H_
