#ifndef BOOKLIST_SRC_BASE_REGULAR_FILE_H_
#define BOOKLIST_SRC_BASE_REGULAR_FILE_H_

// Reads a file that a user names for its content (a cookie file, trusted
// roots), once and whole, so that what is checked is what is used.
//
//   FileText got = readRegularFile("cookies.txt", size_t{16} << 20);
//   if (!got.err.ok()) { ... "not a regular file: a FIFO" ... }
//
// Only a regular file is read: a FIFO is refused without waiting for a
// writer, a device or a directory without a read.

#include <cstddef>
#include <string>

#include "base/error.h"

struct FileText {
  std::string text;
  // strerror's text for a file that cannot be opened or read ("No such
  // file or directory"), "not a regular file: a directory" (a FIFO, a
  // device, a socket), or "larger than 16 MiB" for a file over `maxBytes`.
  Error err;
};

FileText readRegularFile(const std::string& path, size_t maxBytes);

#endif  // BOOKLIST_SRC_BASE_REGULAR_FILE_H_
