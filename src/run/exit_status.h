#ifndef BOOKLIST_SRC_RUN_EXIT_STATUS_H_
#define BOOKLIST_SRC_RUN_EXIT_STATUS_H_

// The statuses the command line exits with.
constexpr int ExitOk = 0;             // every page and book harvested
constexpr int ExitSomeFailed = 1;     // some failed; what was written stays
constexpr int ExitUsage = 2;          // the arguments are wrong
constexpr int ExitOutput = 3;         // the output could not be made or written
constexpr int ExitInterrupted = 130;  // Ctrl-C; the records are whole
// SIGTERM and SIGHUP end a run with 128 and their number (run_signals.h).

#endif  // BOOKLIST_SRC_RUN_EXIT_STATUS_H_
