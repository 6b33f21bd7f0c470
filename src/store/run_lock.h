#ifndef BOOKLIST_SRC_STORE_RUN_LOCK_H_
#define BOOKLIST_SRC_STORE_RUN_LOCK_H_

// The lock that lets one run at a time write a store: an exclusive flock on
// "<path>-lock", beside SQLite's own files, held from the store's opening
// to its close, and let go by the kernel when the process ends, killed or
// not. A lock per run, rather than per transaction, keeps two runs from
// interleaving their pages in one catalogue; a file of its own never meets
// the locks SQLite takes on the database.
//
//   RunLock lock;
//   StoreError err = lock.take("books.db", std::chrono::seconds(10));
//   if (!err.ok()) { ... kBusy after the wait, kIo ... }
//   ... open the store ...
//   lock.sign();  // names this process to a run that waits in vain

#include <chrono>
#include <string>

#include "base/unique_fd.h"
#include "store/store_values.h"

// The lock file of the store at `storePath`.
std::string lockPath(const std::string& storePath);

// The lock file as its messages name it: beside `storePath` as given,
// unless that is a link.
std::string lockName(const std::string& storePath);

class RunLock {
 public:
  // Takes the lock of the store at `storePath`, making its file when
  // missing, and waits up to `wait` for another holder to let it go. Then
  // kBusy, naming the holder the lock file names; kRefused, leaving it
  // alone, when a link, a directory or anything but a regular file stands
  // at the lock file's place; kIo when the file cannot be opened or
  // locked.
  StoreError take(const std::string& storePath, std::chrono::milliseconds wait);

  // Takes the lock shared, for a reader that runs must wait for: the lock
  // file must be there already (none is a lock nobody holds), and is
  // neither made nor written. Its failures are take()'s.
  StoreError share(const std::string& storePath,
                   std::chrono::milliseconds wait);

  // Writes this process's ID into the lock file, for the message of a run
  // that waits for it in vain, when the file is this user's and has no
  // other name. Call once the store is open, so that an open that fails
  // changes nothing.
  void sign();

  // The last take() made the lock file: an open refused removes it again.
  bool createdFile() const { return createdFile_; }

 private:
  // Locks fd_ with `how`, waiting up to `wait`.
  StoreError lock(const std::string& storePath, int how,
                  std::chrono::milliseconds wait);

  UniqueFd fd_;
  bool createdFile_ = false;
};

#endif  // BOOKLIST_SRC_STORE_RUN_LOCK_H_
