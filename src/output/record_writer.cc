#include "output/record_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/interrupt_hold.h"
#include "base/write_all.h"

Error RecordWriter::open(const std::string& path, OpenMode mode) {
  if (path == "-") {
    name_ = "standard output";
    // Standard output that the caller closed is held by /dev/null, open
    // for reading only: every record would be lost.
    int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
      return fileError("write", name_, EBADF);
    }
    rawFd_ = STDOUT_FILENO;
    return Error();
  }
  name_ = path;
  // Not emptied here: the lock comes first, so that a second run on the
  // same output leaves it as it was.
  int flags = O_CLOEXEC | O_NOCTTY |
              (mode == kNew ? O_WRONLY | O_CREAT : O_RDWR | O_NONBLOCK);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  fd_.reset(fd);
  if (!fd_.valid()) {
    return fileError("open", path, errno);
  }
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) {
    return fileError("stat", path, errno);
  }
  rawFd_ = fd_.get();
  regular_ = S_ISREG(st.st_mode);
  return regular_ ? lock() : Error();
}

// A POSIX record lock on the whole file: the kernel tells who holds it,
// and it goes with the process, also when that is killed.
Error RecordWriter::lock() {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd_.get(), F_SETLK, &whole) == 0) {
    return Error();
  }
  if (errno != EACCES && errno != EAGAIN) {
    return fileError("lock", name_, errno);
  }
  struct flock holder = {};
  holder.l_type = F_WRLCK;
  holder.l_whence = SEEK_SET;
  std::string who = "another process";
  if (::fcntl(fd_.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK &&
      holder.l_pid > 0) {
    who = "process " + std::to_string(holder.l_pid);
  }
  return Error(name_ + " is in use by " + who +
               " (another run writing to the same output)");
}

Error RecordWriter::begin() {
  if (regular_ && ::ftruncate(fd_.get(), 0) != 0) {
    return fileError("truncate", name_, errno);
  }
  length_ = 0;
  const std::string header = formatHeader(format_);
  if (header.empty()) {
    return Error();
  }
  Error err = writeAll(rawFd_, header, name_);
  if (!err.ok()) {
    return err;
  }
  length_ = static_cast<int64_t>(header.size());
  return Error();
}

RecordWriter::ResumeError RecordWriter::resume(int64_t keep) {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) {
    return {fileError("stat", name_, errno)};
  }
  if (st.st_size < keep) {
    return {Error(name_ + " is shorter (" + std::to_string(st.st_size) +
                  " bytes) than the checkpoint says (" + std::to_string(keep) +
                  " bytes)"),
            true};
  }
  if (keep > 0) {
    // Every record ends with a line end; a cut elsewhere would leave half
    // a record before the ones to come.
    char last = 0;
    ssize_t n = ::pread(fd_.get(), &last, 1, keep - 1);
    if (n < 0) {
      return {fileError("read", name_, errno)};
    }
    if (n != 1 || last != '\n') {
      return {Error("the checkpoint's output_length " + std::to_string(keep) +
                    " is not the end of a record of " + name_),
              true};
    }
  }
  // Records of a page that was in progress are dropped; they come again.
  if (::ftruncate(fd_.get(), keep) != 0) {
    return {fileError("truncate", name_, errno)};
  }
  if (::lseek(fd_.get(), keep, SEEK_SET) < 0) {
    return {fileError("seek", name_, errno)};
  }
  length_ = keep;
  return {};
}

Error RecordWriter::write(const BookRecord& rec) {
  std::string text = formatRecord(rec, format_);
  Error err;
  int errnum = 0;
  {
    InterruptHold hold;
    err = writeAll(rawFd_, text, name_, &errnum);
  }
  if (!err.ok()) {
    readerGone_ = errnum == EPIPE;
    // A full disk or the file size limit may have taken part of the
    // record: the file ends with whole records again.
    if (regular_) {
      int cut = ::ftruncate(fd_.get(), length_);
      (void)cut;  // the write's failure is the one to report
    }
    return err;
  }
  length_ += static_cast<int64_t>(text.size());
  return Error();
}

Error RecordWriter::sync() {
  if (!fd_.valid()) {
    return Error();
  }
  // The records' bytes and the file's length: what a checkpoint names.
  if (::fdatasync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) {
    return fileError("sync", name_, errno);
  }
  return Error();
}
