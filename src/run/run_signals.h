#ifndef BOOKLIST_SRC_RUN_RUN_SIGNALS_H_
#define BOOKLIST_SRC_RUN_RUN_SIGNALS_H_

// How a command-line run ends on Ctrl-C, SIGTERM or SIGHUP: at once, with
// its records whole (writes hold the signals back), its store's log put
// away as a close would (store/signal_close.h), a line on standard error
// that says how to go on, and 128 + the signal's number.
//
//   installSignalHandlers();
//   setInterruptNotice("booklist: interrupted; to go on ... --continue\n");

#include <string_view>

// Makes this thread the one that takes the signals and installs their
// handlers; standard error's line is "booklist: interrupted" until
// setInterruptNotice says more. SIGPIPE is ignored: a closed output makes
// writes fail, which the run reports.
void installSignalHandlers();

// The line to print when a signal ends the run from now on. Not from a
// signal handler; at most 512 bytes are kept.
void setInterruptNotice(std::string_view text);

// The reader of the records went away (`booklist -o - 1 | head -2`): ends
// the process as the other tools of a pipeline (`seq`, `yes`) end, by
// SIGPIPE and without a word.
[[noreturn]] void endByBrokenPipe();

#endif  // BOOKLIST_SRC_RUN_RUN_SIGNALS_H_
