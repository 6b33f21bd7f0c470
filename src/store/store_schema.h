#ifndef BOOKLIST_SRC_STORE_STORE_SCHEMA_H_
#define BOOKLIST_SRC_STORE_STORE_SCHEMA_H_

// The store's tables, as docs/store.md describes them, and the marks that
// tell a store of this program from another database: PRAGMA
// application_id, and PRAGMA user_version, the schema's version
// (kSchemaVersion). A store of an earlier version is read as it is and
// brought up to this one when it is opened for writing (schema_upgrade.h).
//
//   StoreError err = createSchema(db);  // on an empty database
//   if (!err.ok()) { ... nothing was written ... }
//   bool ours = readSchemaObjects(db.get()).objects == schemaObjects();

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store_db.h"

// PRAGMA application_id of a catalogue store, "bkls".
inline constexpr int32_t kApplicationId = 0x626b6c73;

// The schema version this program writes, kept in PRAGMA user_version.
inline constexpr int kSchemaVersion = 2;

// The oldest version this program reads and upgrades.
inline constexpr int kOldestSchemaVersion = 1;

// Creates the tables in the empty database of `db`, with its application
// ID and the schema's version, in one transaction: all, or nothing.
StoreError createSchema(StoreDb& db);

// An object of a database as sqlite_schema lists it.
struct SchemaObject {
  std::string type;  // "table", "index", "trigger", "view"
  std::string name;
  std::string table;               // tbl_name
  std::optional<std::string> sql;  // none for an index SQLite makes itself
  bool operator==(const SchemaObject&) const = default;
};

// The objects createSchema makes, or with `version` those a store of that
// version (kOldestSchemaVersion to kSchemaVersion) was made with, found by
// making them in a database in memory, once: what a file is checked
// against cannot drift from what is made.
const std::vector<SchemaObject>& schemaObjects(int version = kSchemaVersion);

// The tables, without the PRAGMAs, that the current version's store has,
// for an upgrade to make them beside an earlier version's.
const char* schemaTables();

// The objects sqlite_schema lists in `db`, in the order of their rowids,
// but ANALYZE's statistics, which the sqlite3 shell may add and which
// only guide the choice of an index; the result code of the read
// (SQLITE_DONE when it read them all).
struct SchemaObjects {
  std::vector<SchemaObject> objects;
  int rc = SQLITE_DONE;
};
SchemaObjects readSchemaObjects(sqlite3* db);

#endif  // BOOKLIST_SRC_STORE_STORE_SCHEMA_H_
