#include "dialogue/console.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "base/write_all.h"

void writePrompt(std::string_view prompt) {
  // A console that is gone loses the prompt; the run goes on.
  (void)writeAll(STDOUT_FILENO, prompt, "standard output");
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
  (void)writeAll(STDOUT_FILENO, line, "standard output");
}

void printLine(std::string_view label, const Error& err) {
  printLine({label, err.text()});
}
