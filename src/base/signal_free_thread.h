#ifndef BOOKLIST_SRC_BASE_SIGNAL_FREE_THREAD_H_
#define BOOKLIST_SRC_BASE_SIGNAL_FREE_THREAD_H_

// A helper thread that takes no signals: Ctrl-C and the like are for the
// thread that runs the harvest or the dump, which holds them back while it
// writes (interrupt_hold.h). The thread starts with every signal blocked,
// so none lands on it even before its first instruction.
//
//   std::thread writer;
//   Error err = startSignalFreeThread(writer, [this] { writeRows(); });

#include <functional>
#include <thread>

#include "base/error.h"

// Starts `body` on `thread`, which must not be running. An error when the
// system gives no thread ("start a thread: ..."); the caller's signal mask
// is as it was either way.
Error startSignalFreeThread(std::thread& thread, std::function<void()> body);

#endif  // BOOKLIST_SRC_BASE_SIGNAL_FREE_THREAD_H_
