#ifndef BOOKLIST_SRC_BASE_WRITE_ALL_H_
#define BOOKLIST_SRC_BASE_WRITE_ALL_H_

// Writing every byte: write(2) may take a part, or be interrupted.
//
//   Error err = writeAll(fd, text, "BookList.txt");
//   // err.text(): "write BookList.txt: no space left on device"

#include <string_view>

#include "base/error.h"

// Writes all of `data` to `fd`, continuing after partial writes and
// interrupted calls. On failure returns "write <name>: <reason>" for the
// first write that wrote nothing, and sets `*errnum` (when given) to its
// errno.
Error writeAll(int fd, std::string_view data, std::string_view name,
               int* errnum = nullptr);

#endif  // BOOKLIST_SRC_BASE_WRITE_ALL_H_
