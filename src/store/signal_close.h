#ifndef BOOKLIST_SRC_STORE_SIGNAL_CLOSE_H_
#define BOOKLIST_SRC_STORE_SIGNAL_CLOSE_H_

// What closing the store would have done, for a process that a signal ends
// from its handler, where SQLite may not be called: the files of the
// write-ahead log are removed, as SQLite removes them at its last close,
// when every commit is in the database file already (each is copied there
// at once, store_open.h) and no other process has the store open. Else
// they stay, and the next opener takes the log back in.
//
//   armSignalClose("books.db");  // once the store is open for writing
//   ...
//   disarmSignalClose();         // before the connection is closed
//
//   // In the handler, before the process ends:
//   closeStoreForSignal();

#include <string>

// Makes closeStoreForSignal act on the store at `storePath`. Not from a
// signal handler.
void armSignalClose(const std::string& storePath);

// Makes closeStoreForSignal do nothing again.
void disarmSignalClose();

// Removes the store's -wal and -shm files when that is safe, as above.
// Only async-signal-safe calls; for a handler whose process ends next
// (its locks on the database file go with it).
void closeStoreForSignal();

#endif  // BOOKLIST_SRC_STORE_SIGNAL_CLOSE_H_
