#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "a device";
}

// "16 MiB", or the bytes when they are not whole MiB.
std::string sizeText(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace

FileText readRegularFile(const std::string& path, size_t maxBytes) {
  FileText out;
  // O_NONBLOCK: opening a FIFO for reading would wait for its writer. The
  // checks go to the file opened, not to the name, which may change.
  UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    out.err = Error(std::strerror(errno));
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.err = Error(std::strerror(errno));
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.err = Error(std::string("not a regular file: ") + kindOf(st.st_mode));
    return out;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    out.err = Error("larger than " + sizeText(maxBytes));
    return out;
  }
  // Read to the end, as the file may have grown since fstat.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      out.err = Error(std::strerror(errno));
      out.text.clear();
      return out;
    }
    if (n == 0) {
      return out;
    }
    if (out.text.size() + static_cast<size_t>(n) > maxBytes) {
      out.err = Error("larger than " + sizeText(maxBytes));
      out.text.clear();
      return out;
    }
    out.text.append(buf, static_cast<size_t>(n));
  }
}
