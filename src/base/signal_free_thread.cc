#include "base/signal_free_thread.h"

#include <pthread.h>
#include <signal.h>

#include <string>
#include <system_error>
#include <utility>

Error startSignalFreeThread(std::thread& thread, std::function<void()> body) {
  // A new thread inherits the mask of the one that starts it.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  Error err;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    err = Error(std::string("start a thread: ") + e.what());
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return err;
}
