#include "run/store_dump.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/replace_file.h"
#include "base/terminal_text.h"
#include "base/write_all.h"
#include "harvest/html_text.h"
#include "output/record_writer.h"
#include "run/checkpoint.h"
#include "run/exit_status.h"
#include "run/run_signals.h"
#include "run/run_start.h"

namespace {

// Whether `fd` is a pipe whose reader went away: a whole document's writer
// only sees its write fail.
bool pipeReaderGone(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return false;
  }
  struct pollfd out = {fd, POLLOUT, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

std::string listed(const std::vector<std::string>& roots) {
  std::string out;
  for (const std::string& root : roots) {
    out += (out.empty() ? "" : ", ") + root;
  }
  return out;
}

// The site a dump writes: --site's; without it, the one site the store
// holds records of. A store of several asks which (ExitUsage); one of none
// has nothing of the built-in root to dump either, and says so as for any
// site.
struct DumpSite {
  std::string root;
  int exitStatus = ExitOk;
};
DumpSite siteToDump(const Options& o, CatalogueStore& store) {
  DumpSite out{o.siteRoot};
  if (o.siteGiven) {
    return out;
  }
  SiteList sites = store.sitesWithRecords();
  if (!sites.err.ok()) {
    out.exitStatus = runFailure(sites.err.err, ExitOutput);
  } else if (sites.roots.size() == 1) {
    out.root = sites.roots.front();
  } else if (sites.roots.size() > 1) {
    out.exitStatus = usageError(Error(
        o.db + " holds the records of " + std::to_string(sites.roots.size()) +
        " sites (" + listed(sites.roots) + "): name one with --site"));
  }
  return out;
}

struct Emptiness {
  std::string why;  // empty when the dump has records to write
  StoreError err;
};

// Why a dump of `site` would write nothing: the store has no record of it
// (another --site was meant, or none of its download pages was read).
Emptiness nothingToDump(const Options& o, const std::string& site,
                        CatalogueStore& store) {
  Emptiness out;
  StoreCounts counts = store.counts(site);
  if (!counts.err.ok() || counts.records > 0) {
    out.err = counts.err;
    return out;
  }
  SiteList sites = store.sitesWithRecords();
  if (!sites.err.ok()) {
    out.err = sites.err;
    return out;
  }
  const std::string held = listed(sites.roots);
  out.why = o.db + " holds no record of " + site + "; nothing was written (" +
            (held.empty() ? "it holds no records" : "its sites: " + held) + ")";
  return out;
}

// Dumps `site` in `format` to the output `writer` opened: a line format
// through the writer; a whole document through its own writer, onto a new
// file that replaces a regular output once whole (another output, a FIFO
// or a device, takes it as it is made).
Error dumpThrough(const Options& o, RecordWriter& writer, CatalogueStore& store,
                  const std::string& site, int64_t& records) {
  const FormatRow& row = formatRow(o.format);
  if (row.document == nullptr) {
    return dumpInto(store, site, writer, records, o.since);
  }
  if (!writer.keepsCheckpoint()) {
    std::unique_ptr<RecordSink> sink =
        row.document(writer.descriptor(), writer.name());
    return dumpInto(store, site, *sink, records, o.since);
  }
  return replaceFile(writer.name(), [&](int fd, const std::string& name) {
    std::unique_ptr<RecordSink> sink = row.document(fd, name);
    return dumpInto(store, site, *sink, records, o.since);
  });
}

}  // namespace

Error dumpInto(CatalogueStore& store, const std::string& site, RecordSink& sink,
               int64_t& written, const std::string& since) {
  LatestUpdate latest = store.latestUpdate(site);
  if (!latest.err.ok()) {
    return latest.err.err;
  }
  Error err = sink.begin(CatalogueHead{site, latest.ended, since});
  if (!err.ok()) {
    return err;
  }
  Error writeErr;
  StoreError readErr = store.dump(site, [&](const DumpedRecord& rec) {
    // "YYYY-MM-DD HH:MM:SS" of that day or later is not less than it.
    if (rec.firstSeen < since) {
      return true;
    }
    BookRecord out{rec.number, rec.page, rec.bookID,
                   rec.title,  rec.link, rec.code};
    const bool newest = latest.runId != 0 && rec.firstRun == latest.runId;
    // A store of version 1 kept no address: it is decoded here, as a store
    // of today decoded it when it kept the record.
    const std::string decoded = rec.url ? "" : htmlAttributeText(rec.link);
    writeErr = sink.write(
        out, RecordFacts{rec.firstSeen, rec.firstRun, newest, rec.readerTitle,
                         rec.url ? *rec.url : decoded});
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
  const DumpSite site = siteToDump(o, *store);
  if (site.exitStatus != ExitOk) {
    return site.exitStatus;
  }
  Emptiness nothing = nothingToDump(o, site.root, *store);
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
  Error err2 = dumpThrough(o, writer, *store, site.root, records);
  if (writer.readerGone() ||
      (!err2.ok() && pipeReaderGone(writer.descriptor()))) {
    endByBrokenPipe();
  }
  if (!err2.ok()) {
    return runFailure(err2, ExitOutput);
  }
  if (o.verbosity != Verbosity::kQuiet) {
    (void)writeAll(STDERR_FILENO,
                   "booklist: " + std::to_string(records) +
                       (records == 1 ? " record of " : " records of ") +
                       terminalText(site.root + " from " + o.db) + "\n",
                   "standard error");
  }
  return ExitOk;
}
