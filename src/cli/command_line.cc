#include "cli/command_line.h"

#include <unistd.h>

#include "base/terminal_device.h"
#include "base/write_all.h"
#include "cli/cli_reporter.h"
#include "cli/option_table.h"
#include "cli/options.h"
#include "cli/version_info.h"
#include "run/exit_status.h"
#include "run/harvest_run.h"
#include "run/run_files.h"
#include "run/run_signals.h"
#include "run/run_start.h"
#include "run/store_dump.h"

namespace {

// The harvest that `o` asks for, told on standard error.
int harvest(const Options& o) {
  // The records may reach standard error's terminal by any name: "-",
  // /dev/stdout, /dev/tty, the terminal's own.
  const bool recordsOnTerminal =
      o.toStdout() ? fdShowsOnTerminal(STDOUT_FILENO, STDERR_FILENO)
                   : showsOnTerminal(o.output.c_str(), STDERR_FILENO);
  CliReporter reporter(STDERR_FILENO, o.verbosity, o.first, o.last, o.siteRoot,
                       recordsOnTerminal);
  reporter.setRetries(o.retry.retries);
  return harvestRun(o, reporter);
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  installSignalHandlers();
  ParsedOptions parsed = parseOptions(argc, argv, SiteRoot);
  if (!parsed.err.ok()) {
    return usageError(parsed.err);
  }
  const Options& o = parsed.options;
  if (o.action == Action::kHelp) {
    (void)writeAll(STDOUT_FILENO, usageText(), "standard output");
    return ExitOk;
  }
  if (o.action == Action::kVersion) {
    (void)writeAll(STDOUT_FILENO, versionText(), "standard output");
    return ExitOk;
  }
  // Before anything is opened: the output must not be the store.
  Error clash = runFilesClash(o);
  if (!clash.ok()) {
    return usageError(clash);
  }
  return o.action == Action::kDump ? dumpStore(o) : harvest(o);
}
