#include "base/terminal_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// /dev/tty: the controlling terminal of whoever opens it, under a device
// number of its own.
const dev_t ControllingTerminal = makedev(5, 0);

bool sameTerminal(const struct stat& file, int ttyFd) {
  struct stat tty = {};
  if (::isatty(ttyFd) != 1 || ::fstat(ttyFd, &tty) != 0 ||
      !S_ISCHR(file.st_mode)) {
    return false;
  }
  if (file.st_rdev == tty.st_rdev) {
    return true;
  }
  // tcgetsid answers only for the caller's controlling terminal.
  return file.st_rdev == ControllingTerminal && ::tcgetsid(ttyFd) != -1;
}

}  // namespace

bool showsOnTerminal(const char* path, int ttyFd) {
  struct stat file = {};
  return ::stat(path, &file) == 0 && sameTerminal(file, ttyFd);
}

bool fdShowsOnTerminal(int fd, int ttyFd) {
  struct stat file = {};
  return ::fstat(fd, &file) == 0 && sameTerminal(file, ttyFd);
}
