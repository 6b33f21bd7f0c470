#ifndef BOOKLIST_SRC_RUN_RUN_START_H_
#define BOOKLIST_SRC_RUN_RUN_START_H_

// The start of a command-line run: its output opened and locked, emptied
// for a new run or cut back to its checkpoint for a continued one, and the
// checkpoint the run goes on from.
//
//   RecordWriter writer(o.format);
//   StartPoint start = openOutput(o, writer, console);
//   if (start.exitStatus != ExitOk) return start.exitStatus;

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "output/record_writer.h"
#include "run/checkpoint.h"
#include "run/checkpoint_home.h"
#include "run/run_console.h"
#include "run/run_options.h"
#include "store/catalogue_store.h"

// The checkpoint a run starts from, new or continued, where it is kept,
// and the catalogue store (with --db); the status to exit with (its
// reason already said) when there is none to be had.
struct StartPoint {
  Checkpoint cp;
  int exitStatus = 0;                     // ExitOk; else the run cannot start
  std::unique_ptr<CatalogueStore> store;  // with --db
  // The store (with --db) or the file beside the output.
  std::unique_ptr<CheckpointHome> home;
  // What the store keeps the run under: the output's path (with --db).
  std::string runKey;
};

// Opens `o.output` with `writer`, and the store of --db, and finds the
// run's checkpoint: refuses, with a line on standard error, an output or a
// store in use by another run (a store after waiting --db-wait), a store
// that is not one, an unfinished run's output without --restart (but for
// an update's, which a new update starts over, saying so), and under
// --continue a checkpoint that is missing or does not fit the run or
// the output. With a store, the run's checkpoint is the one the store
// keeps beside the records, and the file beside the output, written as the
// run starts, says so (checkpoint_home.h).
StartPoint openOutput(const Options& o, RecordWriter& writer,
                      RunConsole& console);

// Opens the store of --db for a run (for reading only, with `readOnly`);
// null, its reason said, when it cannot be had.
std::unique_ptr<CatalogueStore> openStore(const Options& o, bool readOnly);

// What a signal prints once the run stands at `nextPage`: how to go on,
// when the output keeps a checkpoint.
std::string interruptText(const RunConsole& console, const RecordWriter& writer,
                          int64_t nextPage);

// Says `err` on standard error as a usage error, with the pointer to
// --help; returns ExitUsage.
int usageError(const Error& err);

// Says `err` on standard error; returns `status`.
int runFailure(const Error& err, int status);

#endif  // BOOKLIST_SRC_RUN_RUN_START_H_
