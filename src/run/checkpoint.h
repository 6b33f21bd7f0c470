#ifndef BOOKLIST_SRC_RUN_CHECKPOINT_H_
#define BOOKLIST_SRC_RUN_CHECKPOINT_H_

// The checkpoint of a command-line run, kept beside its output as
// "<output>.checkpoint": enough to go on after an interruption or a crash
// as if the run had never stopped. It is replaced whole (written to a new
// temporary file, synced, renamed), so a crash leaves the old one or the
// new one, never a mix.
//
//   {"site":"https://books.example","format":"text","first":1,"last":200,
//    "next_page":151,"next_number":3141,"output_length":123456,
//    "failures":2,"failed_pages":[[17,17],[40,41]],"records":3402,
//    "books":2990,"elapsed_ms":912000,"failed_books":["4127"],
//    "skipped_books":["4128","4129"],"failure_status":8}
//
// A run with a store commits its checkpoint there with each page's records;
// its file, written once as the run starts, says so ("in_store":true), and
// --continue reads the checkpoint from the store.
//
// Its values are read back as untrusted: checkpointMisfit checks each
// against the run that wants to go on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "output/record_format.h"
#include "run/page_ranges.h"

struct Checkpoint {
  std::string siteRoot;
  RecordFormat format = RecordFormat::kText;
  int64_t first = 0;
  std::optional<int64_t> last;  // none: on to the end of the catalogue
  int64_t nextPage = 0;         // the first page not complete
  int64_t nextNumber = 1;       // the book number its first title takes
  int64_t outputLength = 0;     // bytes of the output that are complete
  int64_t failures = 0;         // failed pages and books so far
  PageRanges failedPages;       // listing pages below nextPage that failed
  // What the run's summary counts, for the pages before nextPage.
  int64_t records = 0;    // records written
  int64_t books = 0;      // books named on the listing pages
  int64_t newBooks = 0;   // books the store did not have (with --db)
  int64_t elapsedMs = 0;  // time the run took
  std::vector<std::string> failedBooks;   // IDs whose download page failed
  std::vector<std::string> skippedBooks;  // IDs not fetched after those
  // The exit status the failures so far give (exit_status.h): 0 without
  // one, 1 for failures of no kind of their own or counted before kinds
  // were kept, 4 to 8 by the kind.
  int failureStatus = 0;
  // A store (--db) keeps the run's checkpoint after each page, and the
  // file only the one the run started from.
  bool inStore = false;
  // The run is an update (--new): the store holds all it did, so a new
  // update may start over where it stopped.
  bool update = false;
};

// The checkpoint's path for `output`.
std::string checkpointPath(const std::string& output);

// Whether the rename that puts a new checkpoint in place is made durable
// now (the folder synced), or left to a later save or to the system: the
// new checkpoint's bytes are durable before the rename either way, so a
// power loss leaves the old checkpoint or the new one, both whole.
enum class RenameSync { kNow, kLater };

// Replaces the checkpoint at `path` with `cp`, its bytes synced to disk
// (and the rename, with kNow). The temporary file is created anew beside
// it, never through a link or into a file that is there, and removed again
// when anything fails.
Error saveCheckpoint(const std::string& path, const Checkpoint& cp,
                     RenameSync renameSync = RenameSync::kNow);

// Removes the temporary files that a run killed while saving the checkpoint
// at `path` left beside it: regular files of this user named
// "<path>.booklist-temporary-XXXXXX"; nothing else beside it is touched.
// Only for the run that holds the output's lock.
Error removeStaleTemporaries(const std::string& path);

struct LoadedCheckpoint {
  Checkpoint cp;
  Error err;  // Error::eof() when there is no checkpoint at `path`
  // The error is that the file there is no checkpoint of this program,
  // rather than that it could not be read.
  bool foreign = false;
  // What stands at the path is a directory (the error says so): no
  // checkpoint can be read from it, nor put in its place.
  bool directory = false;
};
// Reads the checkpoint at `path`.
LoadedCheckpoint loadCheckpoint(const std::string& path);

// The checkpoint as its file holds it (one line of JSON), which the store
// keeps too; and back, `name` naming where the text came from.
std::string checkpointText(const Checkpoint& cp);
LoadedCheckpoint checkpointFromText(std::string_view text,
                                    const std::string& name);

// The most a count of a checkpoint may be: a run adds to each what it
// does, which cannot overflow from below this.
inline constexpr int64_t kMaxCheckpointCount = int64_t{1} << 53;

// Why the counts of `cp` cannot be gone on from: the number of the next
// book below 1, or a count (of bytes, records, books, failures,
// milliseconds) below 0 or above kMaxCheckpointCount. Empty when they can.
Error checkpointCountsMisfit(const Checkpoint& cp);

// Why `cp` cannot take the run with this site, format and pages on: empty
// when it can. Names the field that does not fit: one of another run, a
// next page outside FIRST to LAST + 1, a book number below 1, failed pages
// outside the pages done, a count out of its range, fewer failures than
// failed pages, a book ID that is not digits, a failure status that no
// failure gives.
Error checkpointMisfit(const Checkpoint& cp, const std::string& siteRoot,
                       RecordFormat format, int64_t first,
                       std::optional<int64_t> last);

// Removes the checkpoint at `path`; none there is no failure.
Error removeCheckpoint(const std::string& path);

#endif  // BOOKLIST_SRC_RUN_CHECKPOINT_H_
