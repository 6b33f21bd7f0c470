#ifndef BOOKLIST_SRC_STORE_STORE_VALUES_H_
#define BOOKLIST_SRC_STORE_STORE_VALUES_H_

// The values the catalogue store takes and gives (catalogue_store.h): its
// error, its settings, a listing page to put, what its reads return. The
// store's own units use them without the store itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"

// What kind of failure a StoreError is.
enum class StoreFault {
  kNone,
  // Another run holds the store, still after the wait.
  kBusy,
  // Not a store of this program (not SQLite, another program's database),
  // damaged, or of a newer version. The file is left as it was.
  kRefused,
  // It could not be read or written: a read-only file or directory, a full
  // disk, a failing device. What was committed before stays.
  kIo,
  // The call breaks its contract (a record of a title the book does not
  // have, a write to a store opened for reading); nothing was written.
  kInvalid,
};

struct [[nodiscard]] StoreError {
  Error err;
  StoreFault fault = StoreFault::kNone;

  bool ok() const { return err.ok(); }
  const std::string& text() const { return err.text(); }
};

struct StoreSettings {
  std::string path;
  // For reading only (a dump): takes no run lock, so it does not wait for
  // a run that writes, and writes nothing itself.
  bool readOnly = false;
  // How long open waits for another run to let the store go, and a
  // statement for another program's lock on the database.
  std::chrono::milliseconds busyWait{10000};
  // The time stamps' clock, in seconds since the epoch; the system's when
  // empty.
  std::function<int64_t()> clock;
  // A link as the page wrote it (an attribute's value) read as a browser
  // follows it, its references decoded: the store keeps both. A store
  // opened for writing needs it.
  std::function<std::string(std::string_view)> linkText;
};

// A title of a download page.
struct StoredTitle {
  std::string html;        // as on the page: from after 《 to the anchor's end
  std::string readerText;  // as a reader sees it (readerTitle)
};

// A record: a title of the download page and one of its ways.
struct StoredRecord {
  size_t titleIndex = 0;  // into DownloadHarvest::titles
  // A link record: the cloud-disk link. A key record: the site's key
  // address for the book. As the record has it, byte for byte.
  std::string link;
  // A key record's extraction code, as on the page; none for a link record.
  std::optional<std::string> code;
};

// What a book's download page yielded.
struct DownloadHarvest {
  // Every title on the page, with records or without: each takes a number.
  std::vector<StoredTitle> titles;
  // In the order the harvest writes them: by title, then way.
  std::vector<StoredRecord> records;
};

// A book a listing page names.
struct ListedBook {
  std::string bookID;
  // Its download page's harvest; none when it was not read in this run
  // (known already, failed, or skipped after a failure): a book the store
  // has keeps its records, and one it has not waits for a later run.
  std::optional<DownloadHarvest> download;
};

// One listing page of a site and what its books yielded.
struct ListingPage {
  std::string site;               // the site's root, "https://books.example"
  int64_t number = 0;             // the page
  std::vector<ListedBook> books;  // every book the page names, in its order
};

struct PutResult {
  StoreError err;
  // Books whose download page was read for the first time.
  int64_t newBooks = 0;
};

// Books the store has with the records of their download page: a run that
// fetches only what is new skips them. A book whose download page failed,
// or gave no record, is not among them: the next run reads it again.
struct KnownBooks {
  std::unordered_set<std::string> ids;
  // Those of `ids` that no run which finished has written: each was first
  // seen by a run that stopped before its end (other than the one asking),
  // and may have reached no output that a finished run left.
  std::unordered_set<std::string> undelivered;
  StoreError err;
};

// What a run fetches: every book it lists, or only the books the store
// lacks (--new).
enum class RunKind { kHarvest, kUpdate };

// A run's resume state (the checkpoint the command line keeps); none when
// the run has none.
struct ResumeState {
  std::optional<std::string> state;
  // Without a state: the run keys the store holds a state for, in the
  // order of their text (an output moved since its run stands under its
  // old path).
  std::vector<std::string> otherRuns;
  StoreError err;
};

// The roots of the sites a dump gives records of, in the order of their
// text.
struct SiteList {
  std::vector<std::string> roots;
  StoreError err;
};

struct StoreCounts {
  int64_t books = 0;           // listed, with their download page read or not
  int64_t harvestedBooks = 0;  // with their download page read
  int64_t records = 0;
  StoreError err;
};

// A stored record as a dump gives it. The views are valid during the call
// that receives it.
struct DumpedRecord {
  int64_t number;  // as a harvest of the whole stored catalogue numbers it
  int64_t page;    // the listing page its book stands on, as far as known
  std::string_view bookID;
  std::string_view title;        // as on the page
  std::string_view readerTitle;  // as a reader sees it
  std::string_view link;         // as on the page
  // The address a browser follows (linkText of the link), as the store
  // keeps it; none in a store of version 1, which kept none.
  std::optional<std::string_view> url;
  std::optional<std::string_view> code;  // a key record's; none for a link
  std::string_view firstSeen;  // when a listing page first named its book
  // The run its book is first seen by (books.first_run); 0 in a store of
  // version 1, which kept none.
  int64_t firstRun = 0;
};

// The latest update (--new) of a site that finished: the books it first
// saw are the newest. None (runId 0) before the first, and in a store of
// version 1.
struct LatestUpdate {
  int64_t runId = 0;
  std::string ended;  // UTC, "YYYY-MM-DD HH:MM:SS"
  StoreError err;
};

#endif  // BOOKLIST_SRC_STORE_STORE_VALUES_H_
