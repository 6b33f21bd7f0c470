#ifndef BOOKLIST_SRC_INTERRUPT_HOLD_H_
#define BOOKLIST_SRC_INTERRUPT_HOLD_H_

// Holds Ctrl-C back while it lives, so that an interrupt never leaves half
// a record or half a checkpoint behind; it takes effect right after.

#include <signal.h>

class InterruptHold {
 public:
  InterruptHold() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~InterruptHold() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  sigset_t saved_;
};

#endif  // BOOKLIST_SRC_INTERRUPT_HOLD_H_
