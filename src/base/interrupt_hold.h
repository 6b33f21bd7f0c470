#ifndef BOOKLIST_SRC_BASE_INTERRUPT_HOLD_H_
#define BOOKLIST_SRC_BASE_INTERRUPT_HOLD_H_

// Holds Ctrl-C (and SIGTERM and SIGHUP, which end a run the same way) back
// while it lives, so that an interrupt never leaves half a record or half a
// checkpoint behind; it takes effect right after.

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

class InterruptHold {
 public:
  InterruptHold() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~InterruptHold() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  sigset_t saved_;
};

// The hold blocks the interrupt for the main thread only, but a signal sent
// to the process may land on any thread that does not block it, such as
// the one libcurl resolves names on. Handlers therefore hand it on to the
// main thread, where it waits while a hold is in force.
inline pthread_t interruptThread;
inline pid_t interruptThreadId = 0;

// Makes the calling thread the one that takes interrupts; called before
// the handlers are installed.
inline void takeInterruptsOnThisThread() {
  interruptThread = pthread_self();
  interruptThreadId = gettid();
}

// For a signal handler: true when the signal arrived on another thread and
// was handed on to the main one, which will run the handler itself.
inline bool handOnInterrupt(int sig) {
  if (interruptThreadId == 0 || gettid() == interruptThreadId) {
    return false;
  }
  pthread_kill(interruptThread, sig);
  return true;
}

// Ends the process at once with `status`, from a signal handler. The raw
// system call, because a sanitizer's _exit may first look for leaks, which
// can deadlock on a lock that another thread holds.
[[noreturn]] inline void exitFromHandler(int status) {
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

#endif  // BOOKLIST_SRC_BASE_INTERRUPT_HOLD_H_
