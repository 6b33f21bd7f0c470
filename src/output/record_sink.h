#ifndef BOOKLIST_SRC_OUTPUT_RECORD_SINK_H_
#define BOOKLIST_SRC_OUTPUT_RECORD_SINK_H_

// An output of records taken as a whole: begun, given the records in
// their order, ended. A format read line by line (record_writer.h) is
// whole after each record; a whole document (a page, a workbook, a feed)
// is whole only once ended, and may hold or lay out its parts as it likes
// until then. Nothing is ended after a failure: an output that failed is
// not complete.
//
//   Error err = sink.begin();
//   for (...) err = sink.write(rec);
//   err = sink.end();

#include "base/error.h"
#include "harvest/book_record.h"

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Before the first record: what the format begins with.
  virtual Error begin() = 0;
  // The next record, in the order of the output.
  virtual Error write(const BookRecord& rec) = 0;
  // After the last record: what the format ends with, and the output
  // durable as a whole.
  virtual Error end() = 0;
};

#endif  // BOOKLIST_SRC_OUTPUT_RECORD_SINK_H_
