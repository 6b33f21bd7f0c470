/*
 * Gathered text goes out whole through writeAll, and is dropped even when that write fails.
 */
#include "output/document_out.h"

#include "base/write_all.h"

namespace {

constexpr size_t kWriteSize = 64 * 1024;

}  // namespace

Error DocumentOut::flushIfFull() {
  return text_.size() < kWriteSize ? Error() : flush();
}

Error DocumentOut::flush() {
  Error err = writeAll(fd_, text_, name_);
  text_.clear();
  return err;
}
