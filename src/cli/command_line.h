#ifndef BOOKLIST_SRC_CLI_COMMAND_LINE_H_
#define BOOKLIST_SRC_CLI_COMMAND_LINE_H_

// The command-line face: booklist [OPTION]... FIRST [LAST] (see options.h).
// Records go to the output file or standard output; causes, warnings and
// the status line go to standard error.

// Runs the program for `argv`; returns the exit status:
constexpr int ExitOk = 0;             // every page and book harvested
constexpr int ExitSomeFailed = 1;     // some failed; what was written stays
constexpr int ExitUsage = 2;          // the arguments are wrong
constexpr int ExitOutput = 3;         // the output could not be made or written
constexpr int ExitInterrupted = 130;  // Ctrl-C; the records are whole
int runCommandLine(int argc, char** argv);

#endif  // BOOKLIST_SRC_CLI_COMMAND_LINE_H_
