#ifndef BOOKLIST_SRC_STORE_STORE_SCHEMA_H_
#define BOOKLIST_SRC_STORE_STORE_SCHEMA_H_

// The store's tables, as docs/store.md describes them, and the marks that
// tell a store of this program from another database: PRAGMA
// application_id, and PRAGMA user_version, the schema's version
// (CatalogueStore::kSchemaVersion).
//
//   StoreError err = createSchema(db);  // on an empty database
//   if (!err.ok()) { ... nothing was written ... }

#include <cstdint>

#include "store/store_db.h"

// PRAGMA application_id of a catalogue store, "bkls".
inline constexpr int32_t kApplicationId = 0x626b6c73;

// Creates the tables in the empty database of `db`, with its application
// ID and the schema's version, in one transaction: all, or nothing.
StoreError createSchema(StoreDb& db);

#endif  // BOOKLIST_SRC_STORE_STORE_SCHEMA_H_
