#ifndef BOOKLIST_SRC_STORE_STORE_SCHEMA_H_
#define BOOKLIST_SRC_STORE_STORE_SCHEMA_H_

// The store's tables, as docs/store.md describes them, and the marks that
// tell a store of this program from another database: PRAGMA
// application_id, and PRAGMA user_version, the schema's version
// (kSchemaVersion).
//
//   StoreError err = createSchema(db);  // on an empty database
//   if (!err.ok()) { ... nothing was written ... }

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store_db.h"

// PRAGMA application_id of a catalogue store, "bkls".
inline constexpr int32_t kApplicationId = 0x626b6c73;

// The schema version this program writes, kept in PRAGMA user_version.
inline constexpr int kSchemaVersion = 1;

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

// The objects createSchema makes, found by making them in a database in
// memory, once: what a file is checked against cannot drift from what is
// made.
const std::vector<SchemaObject>& schemaObjects();

#endif  // BOOKLIST_SRC_STORE_STORE_SCHEMA_H_
