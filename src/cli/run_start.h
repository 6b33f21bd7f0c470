#ifndef BOOKLIST_SRC_CLI_RUN_START_H_
#define BOOKLIST_SRC_CLI_RUN_START_H_

// The start of a command-line run: its output opened and locked, emptied
// for a new run or cut back to its checkpoint for a continued one, and the
// checkpoint the run goes on from.
//
//   RecordWriter writer(o.format);
//   StartPoint start = openOutput(o, writer, reporter);
//   if (start.exitStatus != ExitOk) return start.exitStatus;

#include <cstdint>
#include <string>

#include "base/error.h"
#include "cli/checkpoint.h"
#include "cli/cli_reporter.h"
#include "cli/options.h"
#include "cli/record_writer.h"

// The checkpoint a run starts from, new or continued; the status to exit
// with (its reason already said) when there is none to be had.
struct StartPoint {
  Checkpoint cp;
  int exitStatus = 0;  // ExitOk; else the run cannot start
};

// Opens `o.output` with `writer` and finds the run's checkpoint: refuses,
// with a line on standard error, an output in use by another run, an
// unfinished run's output without --restart, and under --continue a
// checkpoint that is missing or does not fit the run or the output.
StartPoint openOutput(const Options& o, RecordWriter& writer,
                      const CliReporter& reporter);

// What a signal prints once the run stands at `nextPage`: how to go on,
// when the output keeps a checkpoint.
std::string interruptText(const CliReporter& reporter,
                          const RecordWriter& writer, int64_t nextPage);

// Says `err` on standard error as a usage error, with the pointer to
// --help; returns ExitUsage.
int usageError(const Error& err);

// Says `err` on standard error; returns `status`.
int runFailure(const Error& err, int status);

#endif  // BOOKLIST_SRC_CLI_RUN_START_H_
