#ifndef BOOKLIST_SRC_CLI_COMMAND_LINE_H_
#define BOOKLIST_SRC_CLI_COMMAND_LINE_H_

// The command-line face: booklist [OPTION]... FIRST [LAST] (see options.h).
// Records go to the output file or standard output; causes, warnings and
// the status line go to standard error.

// Runs the program for `argv`; returns the exit status, one of
// exit_status.h.
int runCommandLine(int argc, char** argv);

#endif  // BOOKLIST_SRC_CLI_COMMAND_LINE_H_
