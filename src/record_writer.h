#ifndef BOOKLIST_SRC_RECORD_WRITER_H_
#define BOOKLIST_SRC_RECORD_WRITER_H_

// The records output of the command line: a file, or standard output.
// Each record leaves in one write, whole: Ctrl-C is held back meanwhile,
// and a short write is continued.
//
//   RecordWriter out(RecordFormat::kText);
//   Error err = out.create("BookList.txt");      // emptied, or created
//   Error err2 = out.write(rec);
//   Error err3 = out.sync();                     // on disk, before a
//   checkpoint out.length();                                // bytes written so
//   far

#include <cstdint>
#include <string>

#include "error.h"
#include "page_worker.h"
#include "record_format.h"
#include "unique_fd.h"

class RecordWriter {
 public:
  explicit RecordWriter(RecordFormat format) : format_(format) {}

  // Creates `path` empty or empties it (mode 0666 less the umask); "-" is
  // standard output, which is used as it is.
  Error create(const std::string& path);

  // Opens the existing `path` to go on after its first `keep` bytes: what
  // follows them is cut off. Fails when the file is shorter than `keep`.
  Error resume(const std::string& path, int64_t keep);

  Error write(const BookRecord& rec);

  // Makes every record written so far durable (a no-op for standard
  // output and other files that cannot be synced).
  Error sync();

  int64_t length() const { return length_; }
  // The name used in messages: the path, or "standard output".
  const std::string& name() const { return name_; }

 private:
  RecordFormat format_;
  UniqueFd fd_;
  int rawFd_ = -1;  // fd_, or standard output, which is not ours to close
  std::string name_;
  int64_t length_ = 0;
};

#endif  // BOOKLIST_SRC_RECORD_WRITER_H_
