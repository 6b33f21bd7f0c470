#include "dialogue/console.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "base/terminal_text.h"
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
  // A title is the page's bytes: on a terminal, those it would obey as
  // commands (retitle the window, clear the screen) are shown escaped. A
  // file or a pipe gets the line as it is.
  if (::isatty(STDOUT_FILENO) == 1) {
    line = terminalLines(line);
  }
  (void)writeAll(STDOUT_FILENO, line, "standard output");
}

void printLine(std::string_view label, const Error& err) {
  printLine({label, err.text()});
}
