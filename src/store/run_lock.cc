#include "store/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "store/store_db.h"

namespace {

// The most times the lock file is found gone between its two opens, as a
// refused opener removes the file it made, before the open fails.
constexpr int kOpenTries = 100;

// "a directory", "a symbolic link": what stands at a lock file's place
// that no lock file of ours is; empty for a regular file.
std::string notALockFile(mode_t mode) {
  if (S_ISREG(mode)) {
    return "";
  }
  if (S_ISLNK(mode)) {
    return "a symbolic link";
  }
  return S_ISDIR(mode) ? "a directory" : "not a regular file";
}

struct LockFile {
  UniqueFd fd;  // or none, with errno
  bool created = false;
  std::string what;  // set when something else stands at its place
};

// Opens the lock file `name`, made anew when missing, without following a
// link at its place, and without blocking on a pipe or waiting on a
// device: a lock file is a regular file, and anything else is left alone.
LockFile openLockFile(const std::string& name) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  LockFile out;
  for (int tries = 0; tries < kOpenTries; ++tries) {
    out.fd.reset(::open(name.c_str(), flags | O_CREAT | O_EXCL, 0666));
    out.created = out.fd.valid();
    if (out.created) {
      return out;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EEXIST) {
      return out;
    }
    // Looked at before it is opened: opening a device may do something.
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0) {
      out.what = notALockFile(st.st_mode);
      if (!out.what.empty()) {
        return out;
      }
    }
    out.fd.reset(::open(name.c_str(), flags));
    if (out.fd.valid()) {
      // What was opened, should another file have taken its place since.
      if (::fstat(out.fd.get(), &st) == 0) {
        out.what = notALockFile(st.st_mode);
      }
      if (!out.what.empty()) {
        out.fd.reset();
      }
      return out;
    }
    if (errno == ELOOP) {
      out.what = "a symbolic link";
      return out;
    }
    // Gone again in between: a refused opener took its lock file away.
    if (errno != ENOENT && errno != EINTR) {
      return out;
    }
  }
  errno = EAGAIN;
  return out;
}

StoreError notTheLockFile(const std::string& storePath,
                          const std::string& what) {
  return storeFailure(StoreFault::kRefused,
                      lockName(storePath) + " is not the lock file of " +
                          storePath + " (" + what + "); left unchanged");
}

// Who holds the lock, as the holder signed its file: "process 4242", or
// "another process" when it has not signed it yet.
std::string holderOf(int fd) {
  char buf[24] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n > 0 &&
      std::all_of(buf, buf + n, [](char c) { return c >= '0' && c <= '9'; })) {
    return "process " + std::string(buf, static_cast<size_t>(n));
  }
  return "another process";
}

// "10 s", "0.3 s".
std::string secondsText(std::chrono::milliseconds wait) {
  const int64_t ms = wait.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    text += "." + std::to_string(ms % 1000 / 100);
  }
  return text + " s";
}

}  // namespace

std::string lockPath(const std::string& storePath) {
  return realPath(storePath) + "-lock";
}

std::string lockName(const std::string& storePath) {
  struct stat st;
  if (::lstat(storePath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return lockPath(storePath);
  }
  return storePath + "-lock";
}

StoreError RunLock::take(const std::string& storePath,
                         std::chrono::milliseconds wait) {
  LockFile file = openLockFile(lockPath(storePath));
  const int errnum = errno;
  fd_ = std::move(file.fd);
  createdFile_ = file.created;
  if (!file.what.empty()) {
    return notTheLockFile(storePath, file.what);
  }
  if (!fd_.valid()) {
    // Said of the store: its lock file fails for the reasons it would.
    return StoreError{fileError("open", storePath, errnum), StoreFault::kIo};
  }
  return lock(storePath, LOCK_EX, wait);
}

StoreError RunLock::share(const std::string& storePath,
                          std::chrono::milliseconds wait) {
  const std::string name = lockPath(storePath);
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) {
    return errno == ENOENT ? StoreError{}
                           : StoreError{fileError("open", storePath, errno),
                                        StoreFault::kIo};
  }
  std::string what = notALockFile(st.st_mode);
  if (what.empty()) {
    fd_.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY |
                                       O_NOFOLLOW | O_NONBLOCK));
    if (!fd_.valid()) {
      if (errno != ELOOP) {
        return StoreError{fileError("open", storePath, errno), StoreFault::kIo};
      }
      what = "a symbolic link";
    } else if (::fstat(fd_.get(), &st) == 0) {
      what = notALockFile(st.st_mode);
    }
  }
  if (!what.empty()) {
    fd_.reset();
    return notTheLockFile(storePath, what);
  }
  return lock(storePath, LOCK_SH, wait);
}

StoreError RunLock::lock(const std::string& storePath, int how,
                         std::chrono::milliseconds wait) {
  // flock has no timeout of its own: it is tried again until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd_.get(), how | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return StoreError{fileError("lock", storePath, errno), StoreFault::kIo};
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      // Held shared only: by readers, whom the file does not name.
      if (how == LOCK_EX && ::flock(fd_.get(), LOCK_SH | LOCK_NB) == 0) {
        (void)::flock(fd_.get(), LOCK_UN);
        return storeFailure(StoreFault::kBusy,
                            storePath +
                                " is in use by a dump of another user "
                                "(waited " +
                                secondsText(wait) + ")");
      }
      return storeFailure(StoreFault::kBusy,
                          storePath + " is in use by " + holderOf(fd_.get()) +
                              " (another run writing to the same store; "
                              "waited " +
                              secondsText(wait) + ")");
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        left, std::chrono::milliseconds(20)));
  }
  return StoreError{};
}

void RunLock::sign() {
  // Only a file this program made and no other name leads to: a lock file
  // another user made, or linked to a file of theirs, is not written.
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || st.st_uid != ::geteuid()) {
    return;
  }
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd_.get(), 0) == 0 &&
      ::pwrite(fd_.get(), pid.data(), pid.size(), 0) < 0) {
    // The message would say "another process": no more is lost.
  }
}
