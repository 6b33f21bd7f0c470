/*
 * Writes formatted records to a file or standard output and counts their bytes. Either create or
 * resume must succeed before write, as they set the descriptor it uses. For standard output fd_
 * stays empty, which is how sync knows to do nothing.
 */
#include "record_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console.h"
#include "interrupt_hold.h"

Error RecordWriter::create(const std::string& path) {
  if (path == "-") {
    name_ = "standard output";
    rawFd_ = STDOUT_FILENO;
    return Error();
  }
  name_ = path;
  fd_.reset(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd_.valid()) {
    return fileError("open", path, errno);
  }
  rawFd_ = fd_.get();
  return Error();
}

Error RecordWriter::resume(const std::string& path, int64_t keep) {
  name_ = path;
  fd_.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd_.valid()) {
    return fileError("open", path, errno);
  }
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) {
    return fileError("stat", path, errno);
  }
  // Checked before ftruncate, which would otherwise lengthen a short file with zero bytes.
  if (st.st_size < keep) {
    return Error(path + " is shorter (" + std::to_string(st.st_size) +
                 " bytes) than the checkpoint says (" + std::to_string(keep) +
                 " bytes)");
  }
  // Records of a page that was in progress are dropped; they come again.
  if (::ftruncate(fd_.get(), keep) != 0) {
    return fileError("truncate", path, errno);
  }
  // Truncating does not move the file offset, still 0 after open; without the seek the next record
  // would overwrite the first ones.
  if (::lseek(fd_.get(), keep, SEEK_SET) < 0) {
    return fileError("seek", path, errno);
  }
  rawFd_ = fd_.get();
  length_ = keep;
  return Error();
}

Error RecordWriter::write(const BookRecord& rec) {
  std::string text = formatRecord(rec, format_);
  Error err;
  {
    InterruptHold hold;
    err = writeAll(rawFd_, text, name_);
  }
  if (!err.ok()) {
    return err;
  }
  // Counted only after a complete write, so a failed one leaves length_ at the end of the last
  // whole record.
  length_ += static_cast<int64_t>(text.size());
  return Error();
}

Error RecordWriter::sync() {
  if (!fd_.valid()) {
    return Error();
  }
  if (::fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) {
    return fileError("sync", name_, errno);
  }
  return Error();
}
