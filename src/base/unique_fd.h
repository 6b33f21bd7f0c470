#ifndef BOOKLIST_SRC_BASE_UNIQUE_FD_H_
#define BOOKLIST_SRC_BASE_UNIQUE_FD_H_

// Owns a file descriptor and closes it on every way out. The result of the
// close is ignored: what was written was already handed over by write(2),
// and what must reach the disk is synced before.

#include <unistd.h>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

#endif  // BOOKLIST_SRC_BASE_UNIQUE_FD_H_
