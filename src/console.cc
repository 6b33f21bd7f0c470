/*
 * Sends text straight to a descriptor, with no buffer kept between calls. The prompt and line
 * functions all end in writeAll and discard its error.
 */
#include "console.h"

#include <errno.h>
#include <unistd.h>

#include <string>

Error writeAll(int fd, std::string_view data, std::string_view name,
               int* errnum) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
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

void writePrompt(std::string_view prompt) {
  // A console that is gone loses the prompt; the run goes on.
  (void)writeAll(STDOUT_FILENO, prompt, "standard output");
}

void printLine(std::initializer_list<std::string_view> operands) {
  // Joined in full first, so that writeAll gets the whole line in one call.
  std::string line;
  bool first = true;
  for (std::string_view op : operands) {
    if (!first) {
      line += ' ';
    }
    line += op;
    first = false;
  }
  line += '\n';
  (void)writeAll(STDOUT_FILENO, line, "standard output");
}

void printLine(std::string_view label, const Error& err) {
  printLine({label, err.text()});
}
