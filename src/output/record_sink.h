#ifndef BOOKLIST_SRC_OUTPUT_RECORD_SINK_H_
#define BOOKLIST_SRC_OUTPUT_RECORD_SINK_H_

// An output of records taken as a whole: begun, given the records in
// their order, ended. A format read line by line (record_writer.h) is
// whole after each record; a whole document (a page, a workbook, a feed)
// is whole only once ended, and may hold or lay out its parts as it likes
// until then. Nothing is ended after a failure: an output that failed is
// not complete.
//
//   Error err = sink.begin({site, latestUpdate});
//   for (...) err = sink.write(rec, {firstSeen, firstRun, newest});
//   err = sink.end();

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "harvest/book_record.h"

// What a document may say of the catalogue as a whole.
struct CatalogueHead {
  std::string_view site;  // the site's root, "https://books.example"
  // When the latest update that finished ended, UTC, "YYYY-MM-DD
  // HH:MM:SS"; "" when there was none.
  std::string_view latestUpdate;
  // A dump of the books first seen on that day (UTC, "YYYY-MM-DD") or
  // later, and of no other; "" for every book.
  std::string_view since;
};

// What a dump knows of a record beyond its fields; a harvest knows none of
// it.
struct RecordFacts {
  // When a listing page first named its book, UTC, "YYYY-MM-DD HH:MM:SS".
  std::string_view firstSeen;
  // The run that first saw its book: a later run has a greater one; 0 when
  // not known.
  int64_t firstRun = 0;
  // The latest update that finished first saw its book.
  bool newest = false;
  // Its title as a reader sees it (readerTitle, html_text.h), as the store
  // keeps it: a whole document need not read the page's text again.
  std::string_view readerTitle;
  // The address a browser follows (htmlAttributeText of the link), as the
  // store keeps it.
  std::string_view url;
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Before the first record: what the format begins with.
  virtual Error begin(const CatalogueHead& head) = 0;
  // The next record, in the catalogue's order.
  virtual Error write(const BookRecord& rec, const RecordFacts& facts) = 0;
  // After the last record: what the format ends with, and the output
  // durable as a whole.
  virtual Error end() = 0;
};

#endif  // BOOKLIST_SRC_OUTPUT_RECORD_SINK_H_
