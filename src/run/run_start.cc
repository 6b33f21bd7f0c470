#include "run/run_start.h"

#include <stdlib.h>
#include <unistd.h>

#include "base/interrupt_hold.h"
#include "base/terminal_text.h"
#include "base/write_all.h"
#include "harvest/html_text.h"
#include "run/exit_status.h"
#include "run/run_signals.h"
#include "store/store_schema.h"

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

// Begins the run in the store, with `start.cp`, the checkpoint it starts
// from: also a run whose output keeps no checkpoint has its row there, which
// says what it was and when it ran, and the books it adds name it.
Error startInStore(const Options& o, const StartPoint& start) {
  const RunKind kind = o.onlyNew ? RunKind::kUpdate : RunKind::kHarvest;
  return start.store->startRun(start.runKey, kind, checkpointText(start.cp))
      .err;
}

// Keeps `start.cp` in the file beside the output, which says that the store
// keeps it when there is one: the store has it first, so a crash between
// the two leaves the file as it was.
Error keepFirstCheckpoint(const Options& o, const StartPoint& start) {
  const std::string path = checkpointPath(o.output);
  Error err = removeStaleTemporaries(path);
  return err.ok() ? saveCheckpoint(path, start.cp) : err;
}

// Empties the output of a new run and writes its first checkpoint; an
// output that an unfinished run's checkpoint describes is kept unless the
// user asked to start over.
StartPoint startAfresh(const Options& o, RecordWriter& writer,
                       StartPoint start) {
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
  if (writer.keepsCheckpoint() && !o.restart && !there.err.isEof()) {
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
  start.cp.inStore = start.store != nullptr;
  Error err = writer.begin();
  start.cp.outputLength = writer.length();  // the header of the format
  if (err.ok() && start.store) {
    err = startInStore(o, start);
  }
  if (err.ok() && writer.keepsCheckpoint()) {
    err = keepFirstCheckpoint(o, start);
  }
  if (!err.ok()) {
    start.exitStatus = runFailure(err, ExitOutput);
  }
  return start;
}

// Reads the checkpoint beside the output, checks each of its values
// against this run and the output, and cuts the output back to what it
// says is complete.
StartPoint startFromCheckpoint(const Options& o, RecordWriter& writer,
                               StartPoint start) {
  const std::string path = checkpointPath(o.output);
  if (!writer.keepsCheckpoint()) {
    start.exitStatus =
        usageError(Error("--continue: " + o.output +
                         " is not a regular file, so it keeps no checkpoint"));
    return start;
  }
  LoadedCheckpoint loaded = loadCheckpoint(path);
  Checkpoint cp = loaded.cp;
  Error err = loaded.err;
  bool foreign = loaded.foreign;
  const bool inStore = err.ok() && cp.inStore;
  if (inStore) {
    // The file holds where the run began; its store, where it got to.
    const std::string inStoreSaid =
        "--continue: " + path +
        " says that its run keeps its checkpoint in a store";
    const std::string sameDb = ": give the same --db as that run";
    if (!start.store) {
      start.exitStatus = usageError(Error(inStoreSaid + sameDb));
      return start;
    }
    ResumeState kept = start.store->resume(start.runKey);
    if (!kept.err.ok()) {
      start.exitStatus = runFailure(kept.err.err, ExitOutput);
      return start;
    }
    if (!kept.state) {
      // Kept under the output's path: moved since, it is another run's.
      std::string held;
      for (const std::string& key : kept.otherRuns) {
        held += (held.empty() ? "" : ", ") + key;
      }
      start.exitStatus = usageError(Error(
          inStoreSaid + ", and " + o.db + " holds none for " +
          (held.empty() ? o.output + sameDb
                        : start.runKey + " but for " + held +
                              ": continue an output where its run left it")));
      return start;
    }
    LoadedCheckpoint stored = checkpointFromText(*kept.state, o.db);
    Error counts =
        stored.err.ok() ? checkpointCountsMisfit(stored.cp) : Error();
    if (!counts.ok()) {
      start.exitStatus = runFailure(
          Error(o.db + " is damaged (runs.resume of " + start.runKey + " " +
                counts.text() + "); left unchanged"),
          ExitOutput);
      return start;
    }
    cp = stored.cp;
    err = stored.err;
    foreign = stored.foreign;
  }
  if (err.isEof()) {
    start.exitStatus = noCheckpointError(o);
    return start;
  }
  if (!err.ok()) {
    // A file that is there but holds no checkpoint does not fit either.
    start.exitStatus = foreign ? usageError(Error("--continue: " + err.text()))
                               : runFailure(err, ExitOutput);
    return start;
  }
  Error misfit = checkpointMisfit(cp, o.siteRoot, o.format, o.first, o.last);
  if (!misfit.ok()) {
    start.exitStatus =
        usageError(Error("--continue: " + path + " " + misfit.text()));
    return start;
  }
  auto [err2, cutMisfit] = writer.resume(cp.outputLength);
  if (!err2.ok()) {
    Error told("--continue: " + err2.text());
    start.exitStatus =
        cutMisfit ? usageError(told) : runFailure(told, ExitOutput);
    return start;
  }
  start.cp = cp;
  start.cp.inStore = start.store != nullptr;
  // A run that kept its checkpoint in the file goes on keeping it in the
  // store it has now.
  Error err3 = start.store && !inStore ? keepFirstCheckpoint(o, start)
                                       : removeStaleTemporaries(path);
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

std::string interruptText(const CliReporter& reporter,
                          const RecordWriter& writer, int64_t nextPage) {
  std::string text = reporter.drawsStatusLine() ? "\r\033[K" : "";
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
                       " to version " + std::to_string(kSchemaVersion) + "\n",
                   "standard error");
  }
  return std::move(opened.store);
}

// Opens the output, new or continued, with its checkpoint.
StartPoint openOutput(const Options& o, RecordWriter& writer,
                      const CliReporter& reporter) {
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
  if (!o.db.empty()) {
    // After the output's lock: a second run on the same output stops at
    // once rather than waiting for the store.
    opened.store = openStore(o, false);
    if (!opened.store) {
      opened.exitStatus = ExitOutput;
      return opened;
    }
    opened.runKey = runKey(o, writer);
  }
  // The output and its checkpoint come into being together, so that an
  // interrupt that says how to go on always leaves a checkpoint to do so.
  InterruptHold hold;
  StartPoint start = o.resume
                         ? startFromCheckpoint(o, writer, std::move(opened))
                         : startAfresh(o, writer, std::move(opened));
  if (start.exitStatus == ExitOk) {
    setInterruptNotice(interruptText(reporter, writer, start.cp.nextPage));
  }
  return start;
}
