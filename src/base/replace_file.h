#ifndef BOOKLIST_SRC_BASE_REPLACE_FILE_H_
#define BOOKLIST_SRC_BASE_REPLACE_FILE_H_

// A file replaced whole: written to a new temporary file beside it, synced
// and renamed over it, so that a reader, or a crash, finds the old file or
// the new one and never a part. On failure nothing of the new one is left.
//
//   Error err = replaceFile("books.html", [&](int fd, const std::string& name)
//   {
//     return writeAll(fd, page, name);
//   });

#include <functional>
#include <string>

#include "base/error.h"

// A temporary file is "<path>.booklist-temporary-" and mkstemp's six
// letters and digits: a name no person picks, so that a killed run's
// leftovers can be told from the user's files.
inline constexpr char kTemporaryMark[] = ".booklist-temporary-";
inline constexpr char kTemporaryLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Replaces `path` with what `write` writes to the descriptor it is given
// (`name` is the temporary file's, for its messages). The temporary file is
// created anew (never through a link or into a file that is there), with
// the mode a new output gets (0666 less the umask).
Error replaceFile(
    const std::string& path,
    const std::function<Error(int fd, const std::string& name)>& write);

#endif  // BOOKLIST_SRC_BASE_REPLACE_FILE_H_
