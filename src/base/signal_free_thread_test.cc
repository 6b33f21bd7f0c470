#include "base/signal_free_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

namespace {

bool blocks(int sig) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

// The started thread blocks the signals that end a run; the thread that
// started it takes them as before.
TEST(SignalFreeThreadTest, TheThreadTakesNoSignalAndTheCallerKeepsItsMask) {
  ASSERT_FALSE(blocks(SIGINT));
  bool held = false;
  std::thread thread;
  ASSERT_TRUE(startSignalFreeThread(thread, [&] {
                held = blocks(SIGINT) && blocks(SIGTERM) && blocks(SIGHUP);
              }).ok());
  thread.join();
  EXPECT_TRUE(held);
  EXPECT_FALSE(blocks(SIGINT));
  EXPECT_FALSE(blocks(SIGTERM));
}

}  // namespace
