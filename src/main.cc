// booklist: harvests the download information of an e-book catalogue site.
// With no arguments it holds the dialogue; with arguments it is a
// command-line tool.

#include "base/standard_fds.h"
#include "cli/command_line.h"
#include "dialogue/dialogue.h"

int main(int argc, char** argv) {
  if (!occupyClosedStandardFds()) {
    return 1;  // there may be nowhere to say why
  }
  if (argc <= 1) {
    return runDialogue();
  }
  return runCommandLine(argc, argv);
}
