#ifndef BOOKLIST_SRC_RUN_HARVEST_RUN_H_
#define BOOKLIST_SRC_RUN_HARVEST_RUN_H_

// A harvest of the command line, from the opening of its output to its
// summary: the listing pages `o` names, fetched at its pace and with its
// retries, one request at a time or several ahead; each record written to
// the output (and the store, with --db) as it is made; the checkpoint kept
// after each page; the run ended by its range, the catalogue's end, the
// store's books (--new), a failing site or a signal.
//
//   CliReporter console(...);
//   return harvestRun(options, console);

#include "run/run_console.h"
#include "run/run_options.h"

// Harvests what `o` asks for, telling `console` what happens; the status
// to exit with (exit_status.h), its reason already told.
int harvestRun(const Options& o, RunConsole& console);

#endif  // BOOKLIST_SRC_RUN_HARVEST_RUN_H_
