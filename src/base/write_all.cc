/*
 * Loops over write(2), dropping from the view what each call took, until nothing is left; empty
 * data makes no call at all.
 */
#include "base/write_all.h"

#include <errno.h>
#include <unistd.h>

Error writeAll(int fd, std::string_view data, std::string_view name,
               int* errnum) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errnum != nullptr) {
        *errnum = errno;
      }
      return fileError("write", name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}
