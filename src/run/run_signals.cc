#include "run/run_signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/interrupt_hold.h"
#include "store/signal_close.h"

namespace {

// What Ctrl-C prints before the process ends: kept ready, as a signal
// handler may only write what exists. Two buffers take turns, so the one
// being filled is never the one a handler may be reading; they are plain
// arrays, which no destructor frees while a late interrupt may still come.
// Another thread fills one only inside a NoticeChange, which a handler
// waits out and lets no other begin after.
struct InterruptNotice {
  struct Text {
    char bytes[512];
    size_t size;
  };
  Text text[2] = {};
  std::atomic<const Text*> current{nullptr};
  int next = 0;

  void set(std::string_view message) {
    Text& t = text[next];
    t.size = std::min(message.size(), sizeof t.bytes);
    std::memcpy(t.bytes, message.data(), t.size);
    current.store(&t);
    next ^= 1;
  }
} interruptNotice;

// Whether a NoticeChange is under way, or a signal is ending the run.
enum NoticeState : int { kSettled, kChanging, kEnding };
std::atomic<int> noticeState{kSettled};

// For the handler: the change under way is let finish, and none begins
// after it. A change that hangs (a file system that does not answer) is
// waited for 3 s at most.
void endNoticeChanges() {
  constexpr int kSteps = 3000;
  for (int step = 0; step < kSteps; ++step) {
    int state = kSettled;
    if (noticeState.compare_exchange_strong(state, kEnding) ||
        state == kEnding) {
      return;
    }
    const timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  noticeState.store(kEnding);
}

void onSignal(int sig) {
  if (handOnInterrupt(sig)) {
    return;
  }
  endNoticeChanges();
  const InterruptNotice::Text* text = interruptNotice.current.load();
  if (text != nullptr) {
    ssize_t ignored = ::write(STDERR_FILENO, text->bytes, text->size);
    (void)ignored;
  }
  closeStoreForSignal();
  // 130, 143, 129: the shell's figure for a process ended by the signal.
  exitFromHandler(128 + sig);
}

// Ctrl-C, a kill and the terminal going away all end the run the same way:
// between records, with a checkpoint that fits the output.
}  // namespace

void installSignalHandlers() {
  takeInterruptsOnThisThread();
  setInterruptNotice("booklist: interrupted\n");
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
  }
  // A closed output or standard error makes writes fail; they are reported.
  signal(SIGPIPE, SIG_IGN);
}

void setInterruptNotice(std::string_view text) {
  interruptNotice.set(text);
}

NoticeChange::NoticeChange() {
  int settled = kSettled;
  began_ = noticeState.compare_exchange_strong(settled, kChanging);
}

NoticeChange::~NoticeChange() {
  if (began_) {
    noticeState.store(kSettled);
  }
}

void endByBrokenPipe() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  closeStoreForSignal();
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the signal ends the process
}
