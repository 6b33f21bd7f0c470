// booklist: asks for a range of listing pages of the catalogue site and
// harvests the download information of every book on them into BookList.txt.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "console.h"
#include "page_fetcher.h"
#include "page_number_entry.h"
#include "page_worker.h"

namespace {

void onInterrupt(int) {
  _exit(2);
}

// Ctrl-C ends the run at once with status 2. A closed console must not end
// it: console writes then fail and are ignored.
void installSignalHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int64_t readPageNumber(PageNumberReader& entry) {
  // A failed entry is silent and leaves the number at 0.
  PageNumber got = entry.read();
  return got.err.ok() ? got.value : 0;
}

// Creates BookList.txt empty, or empties it, and closes it again.
Error resetBookList() {
  int fd = ::open("BookList.txt", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fileError("open", "BookList.txt", errno);
  }
  ::close(fd);  // nothing was written; a failed close loses nothing
  return Error();
}

}  // namespace

int main() {
  installSignalHandlers();
  FetcherRuntime runtime;
  if (!runtime.startError().ok()) {
    writeAll(STDERR_FILENO, "booklist: " + runtime.startError().text() + "\n");
    return 1;
  }

  FdByteSource console(STDIN_FILENO);
  PageNumberReader entry(&console);
  writePrompt("起始页(>=1):");
  int64_t start = readPageNumber(entry);
  writePrompt("终止页(>=起始页[适度爬取,太多小心IP被封哦]):");
  int64_t end = readPageNumber(entry);

  Error err = resetBookList();
  if (!err.ok()) {
    printLine("os.Create err", err);
    return 0;
  }

  // Written so that an `end` of INT64_MAX stops after its page instead of
  // stepping past the largest value.
  if (start <= end) {
    for (int64_t i = start;; ++i) {
      working(i, runtime);
      if (i == end) {
        break;
      }
    }
  }

  printLine({"爬取完毕,马上闪开!!!"});
  return 0;
}
