#ifndef BOOKLIST_SRC_STORE_SCHEMA_UPGRADE_H_
#define BOOKLIST_SRC_STORE_SCHEMA_UPGRADE_H_

// Brings a store of an earlier schema version up to kSchemaVersion
// (store_schema.h), in one transaction: all of it, or nothing. docs/store.md
// ("Versions") says what each version changed and how its rows are carried
// over.
//
//   StoreError err = upgradeSchema(db, inspection.version);
//   if (!err.ok()) { ... the store is as it was ... }

#include "store/store_db.h"

// Upgrades the store open for writing in `db`, whose schema is of version
// `from` (kOldestSchemaVersion or later; nothing to do at kSchemaVersion).
// Every row is kept: the books of version 1 stand as first seen by one run
// a site, which stands for the runs before runs were kept; a run that can
// go on keeps its checkpoint; each record gets its link as a browser reads
// it, by db.settings().linkText. Before it commits, the store's objects
// are checked to be those a new store has. Call with no transaction open
// and foreign keys on, as the store's connection has them; leaves them on.
StoreError upgradeSchema(StoreDb& db, int from);

#endif  // BOOKLIST_SRC_STORE_SCHEMA_UPGRADE_H_
