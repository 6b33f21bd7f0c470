#ifndef BOOKLIST_SRC_OUTPUT_DOCUMENT_OUT_H_
#define BOOKLIST_SRC_OUTPUT_DOCUMENT_OUT_H_

// The bytes of a whole document on their way to its file, gathered into
// writes of about 64 KiB: a document of any size takes that much memory.
//
//   DocumentOut out(fd, "books.html");
//   out.text() += "<p>";
//   Error err = out.flushIfFull();   // after each part
//   Error err2 = out.flush();        // at the end

#include <string>
#include <utility>

#include "base/error.h"

class DocumentOut {
 public:
  // `fd` must stay open while this is in use; `name` names it in errors.
  DocumentOut(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // What is still to be written: append to it.
  std::string& text() { return text_; }

  // Writes what was appended once it reaches the size of a write.
  Error flushIfFull();

  // Writes all that was appended.
  Error flush();

 private:
  int fd_;
  std::string name_;
  std::string text_;
};

#endif  // BOOKLIST_SRC_OUTPUT_DOCUMENT_OUT_H_
