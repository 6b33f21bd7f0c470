#include "store/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "store/store_db.h"

namespace {

// Opens the lock file `name`, made anew when missing: `created` says which.
// A descriptor, or -1 with errno.
int openLockFile(const std::string& name, bool& created) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY;
  for (;;) {
    int fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    if (fd >= 0 || (errno != EEXIST && errno != EINTR)) {
      return fd;
    }
    fd = ::open(name.c_str(), flags);
    // Gone again in between: a refused opener took its lock file away.
    if (fd >= 0 || (errno != ENOENT && errno != EINTR)) {
      return fd;
    }
  }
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

StoreError RunLock::take(const std::string& storePath,
                         std::chrono::milliseconds wait) {
  fd_.reset(openLockFile(lockPath(storePath), createdFile_));
  if (!fd_.valid()) {
    // Said of the store: its lock file fails for the reasons it would.
    return StoreError{fileError("open", storePath, errno), StoreFault::kIo};
  }
  // flock has no timeout of its own: it is tried again until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return StoreError{fileError("lock", storePath, errno), StoreFault::kIo};
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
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
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd_.get(), 0) == 0 &&
      ::pwrite(fd_.get(), pid.data(), pid.size(), 0) < 0) {
    // The message would say "another process": no more is lost.
  }
}
