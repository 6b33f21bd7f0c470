#include "base/replace_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

Error replaceFile(
    const std::string& path,
    const std::function<Error(int fd, const std::string& name)>& write) {
  std::string temporary = path + kTemporaryMark + "XXXXXX";
  // mkstemp creates the file exclusively (O_EXCL): never through a link
  // planted there, never into a FIFO or a file that is there.
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return fileError("create", path + kTemporaryMark + "XXXXXX", errno);
  }
  // A file mode as the output's: readable by whom the umask allows.
  mode_t mask = ::umask(0);
  ::umask(mask);
  Error err;
  if (::fchmod(fd.get(), 0666 & ~mask) != 0) {
    err = fileError("chmod", temporary, errno);
  }
  if (err.ok()) {
    err = write(fd.get(), temporary);
  }
  // Its bytes and length before the rename makes them the file's.
  if (err.ok() && ::fdatasync(fd.get()) != 0) {
    err = fileError("sync", temporary, errno);
  }
  if (err.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) {
    err = fileError("rename", temporary, errno);
  }
  if (!err.ok()) {
    (void)::unlink(temporary.c_str());  // it is ours; nothing else to do
  }
  return err;
}
