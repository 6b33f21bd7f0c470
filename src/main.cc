// booklist: harvests the download information of an e-book catalogue site.
// With no arguments it holds the dialogue; with arguments it is a
// command-line tool.

#include <signal.h>

#include "base/standard_fds.h"
#include "cli/command_line.h"
#include "dialogue/dialogue.h"

int main(int argc, char** argv) {
  if (!occupyClosedStandardFds()) {
    return 1;  // there may be nowhere to say why
  }
  // A file grown to the size limit (ulimit -f) fails its write with EFBIG,
  // which each face reports as it reports a full disk, rather than end the
  // process by SIGXFSZ without a word, half a record written.
  signal(SIGXFSZ, SIG_IGN);
  if (argc <= 1) {
    return runDialogue();
  }
  return runCommandLine(argc, argv);
}
