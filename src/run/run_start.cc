#include "run/run_start.h"

#include <stdlib.h>
#include <unistd.h>

#include "base/interrupt_hold.h"
#include "base/terminal_text.h"
#include "base/write_all.h"
#include "harvest/html_text.h"
#include "run/exit_status.h"
#include "run/run_signals.h"

namespace {

// What the store keeps a run's checkpoint under: the output's whole path,
// the same whatever directory the command runs in.
std::string runKey(const Options& o, const RecordWriter& writer) {
  if (!writer.keepsCheckpoint()) {
    return o.output;
  }
  char* resolved = ::realpath(o.output.c_str(), nullptr);
  if (resolved == nullptr) {
    return o.output;
  }
  std::string path = resolved;
  ::free(resolved);
  return path;
}

bool noCheckpoint(const Options& o) {
  return loadCheckpoint(checkpointPath(o.output)).err.isEof();
}

int noCheckpointError(const Options& o) {
  return usageError(Error("--continue: there is no checkpoint " +
                          checkpointPath(o.output) +
                          " (the run finished, or never started)"));
}

// Empties the output of a new run and writes its first checkpoint; an
// output that an unfinished run's checkpoint describes is kept unless the
// user asked to start over.
StartPoint startAfresh(const Options& o, RecordWriter& writer,
                       RunConsole& console, StartPoint start) {
  LoadedCheckpoint there;
  there.err = Error::eof();
  if (writer.keepsCheckpoint()) {
    there = loadCheckpoint(checkpointPath(o.output));
  }
  // Checked before the output is emptied: a directory there would take the
  // checkpoint's place.
  if (there.directory) {
    start.exitStatus = runFailure(
        Error(checkpointPath(o.output) +
              " is a directory: the run cannot keep its checkpoint there"),
        ExitOutput);
    return start;
  }
  // An update keeps all it did in the store, and the next one does it
  // again: one that did not finish is no reason to stop every later one.
  const bool updateLeft = o.onlyNew && there.err.ok() && there.cp.update;
  if (updateLeft && !o.restart) {
    console.note(o.output +
                 " was left by an update that did not finish: this update "
                 "starts over");
  }
  if (writer.keepsCheckpoint() && !o.restart && !updateLeft &&
      !there.err.isEof()) {
    start.exitStatus = usageError(
        Error(o.output + " belongs to an unfinished run (see " +
              checkpointPath(o.output) +
              "): run the same command with --continue to go on, or with "
              "--restart to start over"));
    return start;
  }
  start.cp.siteRoot = o.siteRoot;
  start.cp.format = o.format;
  start.cp.first = o.first;
  start.cp.last = o.last;
  start.cp.nextPage = o.first;
  start.cp.inStore = start.home->inStore();
  start.cp.update = o.onlyNew;
  Error err = writer.begin();
  start.cp.outputLength = writer.length();  // the header of the format
  if (err.ok()) {
    err = start.home->start(start.cp);
  }
  if (!err.ok()) {
    start.exitStatus = runFailure(err, ExitOutput);
  }
  return start;
}

// Reads the checkpoint the run goes on from, checks each of its values
// against this run and the output, and cuts the output back to what it
// says is complete.
StartPoint startFromCheckpoint(const Options& o, RecordWriter& writer,
                               StartPoint start) {
  if (!writer.keepsCheckpoint()) {
    start.exitStatus =
        usageError(Error("--continue: " + o.output +
                         " is not a regular file, so it keeps no checkpoint"));
    return start;
  }
  ContinuePoint from = start.home->load();
  if (from.err.isEof()) {
    start.exitStatus = noCheckpointError(o);
    return start;
  }
  if (!from.err.ok()) {
    start.exitStatus =
        from.misfit ? usageError(from.err) : runFailure(from.err, ExitOutput);
    return start;
  }
  Error misfit =
      checkpointMisfit(from.cp, o.siteRoot, o.format, o.first, o.last);
  if (!misfit.ok()) {
    start.exitStatus = usageError(
        Error("--continue: " + checkpointPath(o.output) + " " + misfit.text()));
    return start;
  }
  auto [err2, cutMisfit] = writer.resume(from.cp.outputLength);
  if (!err2.ok()) {
    Error told("--continue: " + err2.text());
    start.exitStatus =
        cutMisfit ? usageError(told) : runFailure(told, ExitOutput);
    return start;
  }
  start.cp = from.cp;
  start.cp.inStore = start.home->inStore();
  Error err3 = start.home->start(start.cp);
  if (!err3.ok()) {
    start.exitStatus = runFailure(err3, ExitOutput);
  }
  return start;
}

}  // namespace

int usageError(const Error& err) {
  std::string text = "booklist: " + terminalText(err.text()) +
                     "\nTry 'booklist --help' for more information.\n";
  (void)writeAll(STDERR_FILENO, text, "standard error");
  return ExitUsage;
}

int runFailure(const Error& err, int status) {
  (void)writeAll(STDERR_FILENO, "booklist: " + terminalText(err.text()) + "\n",
                 "standard error");
  return status;
}

std::string interruptText(const RunConsole& console, const RecordWriter& writer,
                          int64_t nextPage) {
  std::string text = console.drawsStatusLine() ? "\r\033[K" : "";
  text += "booklist: interrupted";
  if (writer.keepsCheckpoint()) {
    text += "; to go on from page " + std::to_string(nextPage) +
            ", run the same command again with --continue";
  }
  return text + "\n";
}

std::unique_ptr<CatalogueStore> openStore(const Options& o, bool readOnly) {
  StoreSettings settings;
  settings.path = o.db;
  settings.readOnly = readOnly;
  settings.busyWait = o.dbWait;
  // The store keeps each link also as JSON Lines and CSV write it.
  settings.linkText = htmlAttributeText;
  OpenedStore opened = CatalogueStore::open(settings);
  if (!opened.err.ok()) {
    (void)runFailure(opened.err.err, ExitOutput);
    return nullptr;
  }
  if (opened.upgradedFrom != 0 && o.verbosity != Verbosity::kQuiet) {
    (void)writeAll(STDERR_FILENO,
                   "booklist: upgraded the store " + terminalText(o.db) +
                       " from version " + std::to_string(opened.upgradedFrom) +
                       " to version " + std::to_string(opened.upgradedTo) +
                       "\n",
                   "standard error");
  }
  return std::move(opened.store);
}

// Opens the output, new or continued, with its checkpoint.
StartPoint openOutput(const Options& o, RecordWriter& writer,
                      RunConsole& console) {
  // A FIFO waits here for its reader, so Ctrl-C is not held back yet; the
  // lock is taken before anything is changed.
  Error err = writer.open(
      o.output, o.resume ? RecordWriter::kContinue : RecordWriter::kNew);
  if (!err.ok()) {
    StartPoint failed;
    failed.exitStatus = o.resume && noCheckpoint(o)
                            ? noCheckpointError(o)
                            : runFailure(err, ExitOutput);
    return failed;
  }
  StartPoint opened;
  const std::string path = checkpointPath(o.output);
  if (!o.db.empty()) {
    // After the output's lock: a second run on the same output stops at
    // once rather than waiting for the store.
    opened.store = openStore(o, false);
    if (!opened.store) {
      opened.exitStatus = ExitOutput;
      return opened;
    }
    opened.home = storeHome(
        path, writer.keepsCheckpoint(),
        StorePlace{*opened.store, o.db, o.output, runKey(o, writer), o.siteRoot,
                   o.onlyNew ? RunKind::kUpdate : RunKind::kHarvest});
  } else {
    opened.home = fileHome(path, writer.keepsCheckpoint());
  }
  // The output and its checkpoint come into being together, so that an
  // interrupt that says how to go on always leaves a checkpoint to do so.
  InterruptHold hold;
  StartPoint start = o.resume
                         ? startFromCheckpoint(o, writer, std::move(opened))
                         : startAfresh(o, writer, console, std::move(opened));
  if (start.exitStatus == ExitOk) {
    setInterruptNotice(interruptText(console, writer, start.cp.nextPage));
  }
  return start;
}
