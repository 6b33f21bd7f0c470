#include "console.h"

#include <errno.h>
#include <unistd.h>

#include <string>

WriteResult writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {false, errno};
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {true, 0};
}

void writePrompt(std::string_view prompt) {
  writeAll(STDOUT_FILENO, prompt);
}

void printLine(std::initializer_list<std::string_view> operands) {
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
  writeAll(STDOUT_FILENO, line);
}

void printLine(std::string_view label, const Error& err) {
  printLine({label, err.text()});
}
