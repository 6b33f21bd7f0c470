#ifndef BOOKLIST_SRC_RUN_RUN_FILES_H_
#define BOOKLIST_SRC_RUN_RUN_FILES_H_

// The files a run writes are distinct files: the output, its checkpoint,
// and the store of --db with the "-wal", "-shm" and "-lock" files kept
// beside it. Emptying an output that is the store (or a hard link to it)
// would leave an empty, damaged catalogue, so a run whose files meet is
// refused before any of them is opened.
//
//   Error err = runFilesClash(o);
//   if (!err.ok()) return usageError(err);  // nothing opened or changed

#include "base/error.h"
#include "run/run_options.h"

// Why the files that `o` names cannot all be written by one run: empty
// when they can. Two files are one when they are the same file on disk
// (device and inode, links followed), or when they do not exist yet and
// their names lead to one place. Standard output counts as the output
// when it is a regular file. The error names both files:
// "the output ./books.db is the same file as the store books.db; ...".
Error runFilesClash(const Options& o);

#endif  // BOOKLIST_SRC_RUN_RUN_FILES_H_
