#ifndef BOOKLIST_SRC_CHECKPOINT_H_
#define BOOKLIST_SRC_CHECKPOINT_H_

// The checkpoint of a command-line run, kept beside its output as
// "<output>.checkpoint": enough to go on after an interruption or a crash
// as if the run had never stopped. It is replaced whole (written to a
// temporary file, synced, renamed), so a crash leaves the old one or the
// new one, never a mix.
//
//   {"site":"https://books.example","format":"text","first":1,"last":200,
//    "next_page":151,"next_number":3141,"output_length":123456,
//    "failures":0}

#include <cstdint>
#include <optional>
#include <string>

#include "error.h"
#include "record_format.h"

struct Checkpoint {
  std::string siteRoot;
  RecordFormat format = RecordFormat::kText;
  int64_t first = 0;
  std::optional<int64_t> last;  // none: on to the end of the catalogue
  int64_t nextPage = 0;         // the first page not complete
  int64_t nextNumber = 1;       // the book number its first title takes
  int64_t outputLength = 0;     // bytes of the output that are complete
  int64_t failures = 0;         // failed pages and books so far
};

// The checkpoint's path for `output`.
std::string checkpointPath(const std::string& output);

// Replaces the checkpoint at `path` with `cp`, durably.
Error saveCheckpoint(const std::string& path, const Checkpoint& cp);

struct LoadedCheckpoint {
  Checkpoint cp;
  Error err;  // Error::eof() when there is no checkpoint at `path`
};
LoadedCheckpoint loadCheckpoint(const std::string& path);

// Removes the checkpoint at `path`; none there is no failure.
Error removeCheckpoint(const std::string& path);

#endif  // BOOKLIST_SRC_CHECKPOINT_H_
