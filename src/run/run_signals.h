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
// signal handler; at most 512 bytes are kept. On the thread that takes the
// signals, or inside a NoticeChange, one thread at a time.
void setInterruptNotice(std::string_view text);

// A change of the checkpoint and of the notice that names it, made on a
// thread that takes no signals: a signal that comes meanwhile waits until
// both are made (a few seconds at most), so that the line it prints names
// the checkpoint on disk; after a signal came, no change begins. Not on the
// thread that takes the signals, unless an InterruptHold holds them.
class NoticeChange {
 public:
  NoticeChange();
  ~NoticeChange();
  NoticeChange(const NoticeChange&) = delete;
  NoticeChange& operator=(const NoticeChange&) = delete;

  // False when a signal is ending the run: make no change.
  bool began() const { return began_; }

 private:
  bool began_;
};

// The reader of the records went away (`booklist -o - 1 | head -2`): ends
// the process as the other tools of a pipeline (`seq`, `yes`) end, by
// SIGPIPE and without a word.
[[noreturn]] void endByBrokenPipe();

#endif  // BOOKLIST_SRC_RUN_RUN_SIGNALS_H_
