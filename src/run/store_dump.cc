#include "run/store_dump.h"

#include <unistd.h>

#include "base/terminal_text.h"
#include "base/write_all.h"
#include "output/record_writer.h"
#include "run/checkpoint.h"
#include "run/exit_status.h"
#include "run/run_signals.h"
#include "run/run_start.h"

namespace {

struct Emptiness {
  std::string why;  // empty when the dump has records to write
  StoreError err;
};

// Why a dump of the site would write nothing: the store has no record of
// it (another --site was meant, or none of its download pages was read).
Emptiness nothingToDump(const Options& o, CatalogueStore& store) {
  Emptiness out;
  StoreCounts counts = store.counts(o.siteRoot);
  if (!counts.err.ok() || counts.records > 0) {
    out.err = counts.err;
    return out;
  }
  SiteList sites = store.sitesWithRecords();
  if (!sites.err.ok()) {
    out.err = sites.err;
    return out;
  }
  std::string held;
  for (const std::string& root : sites.roots) {
    held += (held.empty() ? "" : ", ") + root;
  }
  out.why = o.db + " holds no record of " + o.siteRoot +
            "; nothing was written (" +
            (held.empty() ? "it holds no records" : "its sites: " + held) + ")";
  return out;
}

}  // namespace

Error dumpInto(CatalogueStore& store, const std::string& site, RecordSink& sink,
               int64_t& written) {
  Error err = sink.begin();
  if (!err.ok()) {
    return err;
  }
  Error writeErr;
  StoreError readErr = store.dump(site, [&](const DumpedRecord& rec) {
    BookRecord out{rec.number, rec.page, rec.bookID,
                   rec.title,  rec.link, rec.code};
    writeErr = sink.write(out);
    written += writeErr.ok() ? 1 : 0;
    return writeErr.ok();
  });
  if (!writeErr.ok()) {
    return writeErr;
  }
  if (!readErr.ok()) {
    return readErr.err;
  }
  return sink.end();
}

int dumpStore(const Options& o) {
  // Before the output is opened: a dump of nothing leaves it as it was, or
  // makes none.
  std::unique_ptr<CatalogueStore> store = openStore(o, true);
  if (!store) {
    return ExitOutput;
  }
  Emptiness nothing = nothingToDump(o, *store);
  if (!nothing.err.ok()) {
    return runFailure(nothing.err.err, ExitOutput);
  }
  if (!nothing.why.empty()) {
    // Said also with -q: a run that harvests nothing says so too.
    return runFailure(Error(nothing.why), ExitSomeFailed);
  }
  RecordWriter writer(o.format);
  Error err = writer.open(o.output, RecordWriter::kNew);
  if (!err.ok()) {
    return runFailure(err, ExitOutput);
  }
  // An unfinished run's output is not emptied for a dump either. A
  // directory at the checkpoint's place is none: a dump keeps no
  // checkpoint, and leaves it alone.
  LoadedCheckpoint there;
  there.err = Error::eof();
  if (writer.keepsCheckpoint()) {
    there = loadCheckpoint(checkpointPath(o.output));
  }
  if (!there.directory && !there.err.isEof()) {
    return usageError(Error(o.output + " belongs to an unfinished run (see " +
                            checkpointPath(o.output) +
                            "): dump to another file, or finish that run"));
  }
  int64_t records = 0;
  Error err2 = dumpInto(*store, o.siteRoot, writer, records);
  if (writer.readerGone()) {
    endByBrokenPipe();
  }
  if (!err2.ok()) {
    return runFailure(err2, ExitOutput);
  }
  if (o.verbosity != Verbosity::kQuiet) {
    (void)writeAll(STDERR_FILENO,
                   "booklist: " + std::to_string(records) +
                       (records == 1 ? " record of " : " records of ") +
                       terminalText(o.siteRoot + " from " + o.db) + "\n",
                   "standard error");
  }
  return ExitOk;
}
