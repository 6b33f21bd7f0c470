#include "dialogue/dialogue.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/interrupt_hold.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "dialogue/console.h"
#include "dialogue/page_number_entry.h"
#include "harvest/page_worker.h"

namespace {

// Appends each record to the book list as it is made, with its progress
// line; a failed write is reported in place of that line, and the run goes
// on.
class DialogueHook : public RecordHook {
 public:
  DialogueHook(const WorkerDeps& deps, int fo) : deps_(deps), fo_(fo) {}

  bool record(const BookRecord& rec) override {
    // The record is assembled first, so that one write hands it over whole.
    std::string text = recordText(rec);
    Error err;
    {
      InterruptHold hold;
      err = writeAll(fo_, text, deps_.bookListPath);
    }
    if (!err.ok()) {
      deps_.printLine("fo.Write err " + err.text());
      return true;
    }
    std::string progress = "《";
    progress += rec.title;
    progress += " 完成\n";
    deps_.printLine(progress);
    return true;
  }

 private:
  const WorkerDeps& deps_;
  int fo_;
};

// The lines of a listing page's failures. A failure ends its page, so they
// come after every record of it. The numbers running out is out of reach:
// a run of the dialogue starts its numbers at 0.
void printFailures(const PageHarvest& harvest, const WorkerDeps& deps) {
  for (const PageFailure& failure : harvest.failures) {
    switch (failure.kind) {
      case PageFailure::kListing:
        deps.printLine("检查网络,或者IP被封了...");
        break;
      case PageFailure::kDownload:
        deps.printLine("dl httpGet err " + failure.err.text());
        break;
      case PageFailure::kNumbersRunOut:
        break;
    }
  }
}

void onInterrupt(int sig) {
  if (handOnInterrupt(sig)) {
    return;
  }
  exitFromHandler(2);
}

// Ctrl-C ends the run at once with status 2. A closed console must not end
// it: console writes then fail and are ignored.
void installSignalHandlers() {
  takeInterruptsOnThisThread();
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

// The run's book number: shared by all listing pages, never reset.
int64_t count = 0;

// The fetcher and the console of a run.
WorkerDeps runtimeDeps(FetcherRuntime& runtime) {
  return WorkerDeps{
      [&runtime](const std::string& url) { return runtime.httpGet(url); },
      [](std::string_view line) { printLine({line}); },
  };
}

}  // namespace

void workPage(int64_t idx, const WorkerDeps& deps, int64_t& count) {
  static const HarvestRules rules = builtInRules();
  // Opened for appending only: the run's start created the file, and a
  // file that has gone missing since is reported, not created again. The
  // page is then skipped, unfetched.
  UniqueFd fo(
      ::open(deps.bookListPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fo.valid()) {
    Error err = fileError("open", deps.bookListPath, errno);
    deps.printLine("os.OpenFile err " + err.text());
    return;
  }
  DialogueHook hook(deps, fo.get());
  PageHarvest harvest = harvestPage(idx, rules, deps.fetch, {}, hook, count);
  fo.reset();
  printFailures(harvest, deps);
}

void working(int64_t idx, FetcherRuntime& runtime) {
  workPage(idx, runtimeDeps(runtime), count);
}

int runDialogue() {
  installSignalHandlers();
  FetcherRuntime runtime;
  if (!runtime.startError().ok()) {
    (void)writeAll(STDERR_FILENO,
                   "booklist: " + runtime.startError().text() + "\n",
                   "standard error");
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

  // Every page of the range in turn: none ends the catalogue, and no
  // failure stops the run. The test ends the loop before the largest page
  // number could overflow.
  if (start <= end) {
    const WorkerDeps deps = runtimeDeps(runtime);
    for (int64_t page = start;; ++page) {
      workPage(page, deps, count);
      if (page == end) {
        break;
      }
    }
  }

  printLine({"爬取完毕,马上闪开!!!"});
  return 0;
}
