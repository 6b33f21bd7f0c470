#ifndef BOOKLIST_SRC_OUTPUT_RECORD_WRITER_H_
#define BOOKLIST_SRC_OUTPUT_RECORD_WRITER_H_

// The records output of a harvest, in a format read line by line: a file,
// or standard output.
// Each record leaves in one write, whole: Ctrl-C is held back meanwhile,
// and a short write is continued. A regular file is locked for the run, so
// that a second run on the same output stops before it changes anything.
//
//   RecordWriter out(RecordFormat::kText);
//   Error err = out.open("BookList.txt", RecordWriter::kNew);  // locked
//   Error err2 = out.begin();                    // a new run starts empty
//   Error err3 = out.write(rec);
//   Error err4 = out.sync();                     // on disk before a checkpoint
//   out.length();                                // bytes written so far
//   Error err5 = out.end();                      // a dump's last step

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"
#include "harvest/page_worker.h"
#include "output/record_format.h"
#include "output/record_sink.h"

class RecordWriter : public RecordSink {
 public:
  explicit RecordWriter(RecordFormat format) : format_(format) {}

  enum OpenMode {
    // A new run: a missing file is created (mode 0666 less the umask). A
    // FIFO waits for its reader here, so no interrupt may be held back
    // around the call.
    kNew,
    // Going on with a run: the file must exist. It is opened for reading
    // too, without waiting for anyone; a FIFO or a device opens but keeps
    // no checkpoint.
    kContinue,
  };
  // Opens `path` as it is, nothing emptied or cut: "-" is standard output,
  // which must be open for writing. A regular file is locked for the rest
  // of the run; when another process holds it, the error names the file
  // and that process.
  Error open(const std::string& path, OpenMode mode);

  // Starts the output of a new run: a regular file is emptied (a FIFO or a
  // device has nothing to empty), and the format's header is written.
  Error begin();

  // Why a continued output cannot be used: it does not fit what its
  // checkpoint says (`misfit`), or it cannot be read or written.
  struct ResumeError {
    Error err;
    bool misfit = false;
  };
  // Goes on after the first `keep` bytes of the regular file opened with
  // kContinue: what follows them is cut off. They must be whole records:
  // the file must be at least that long, and `keep` must be 0 or follow a
  // line end.
  ResumeError resume(int64_t keep);

  // Writes `rec` whole. When the output is a pipe whose reader has gone,
  // the error is set and readerGone() tells so. A regular file whose write
  // failed part way is cut back to the records before it.
  Error write(const BookRecord& rec);

  // RecordSink: begin() and write(), for a dump; these formats say nothing
  // of the catalogue and have no closing part, and the records are made
  // durable at the end, as by sync().
  Error begin(const CatalogueHead&) override { return begin(); }
  Error write(const BookRecord& rec, const RecordFacts&) override {
    return write(rec);
  }
  Error end() override { return sync(); }

  // Makes every record written so far durable (a no-op for standard
  // output and other files that cannot be synced). It may run on another
  // thread while records are written: those written before it began are
  // durable after it.
  Error sync();

  // True for a regular file: only such an output can be cut back to a
  // checkpoint, so only it keeps one.
  bool keepsCheckpoint() const { return regular_; }
  // A write found the output a pipe that nobody reads any more.
  bool readerGone() const { return readerGone_; }
  int64_t length() const { return length_; }
  // The name used in messages: the path, or "standard output".
  const std::string& name() const { return name_; }
  // The open output's descriptor, for a whole document that is not a
  // regular file (a FIFO, a device, standard output).
  int descriptor() const { return rawFd_; }

 private:
  Error lock();

  RecordFormat format_;
  UniqueFd fd_;
  int rawFd_ = -1;  // fd_, or standard output, which is not ours to close
  std::string name_;
  bool regular_ = false;
  bool readerGone_ = false;
  int64_t length_ = 0;
};

#endif  // BOOKLIST_SRC_OUTPUT_RECORD_WRITER_H_
