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
#include "harvest/crawl.h"
#include "harvest/page_worker.h"

namespace {

// Words a listing page's harvest as the dialogue's lines, and appends its
// records to the book list, which is opened for the page and closed after.
class DialogueSink : public PageSink {
 public:
  explicit DialogueSink(const WorkerDeps& deps) : deps_(deps) {}

  bool beginPage(int64_t) override {
    // Opened for appending only: the run's start created the file, and a
    // file that has gone missing since is reported, not created again.
    fo_.reset(
        ::open(deps_.bookListPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fo_.valid()) {
      Error err = fileError("open", deps_.bookListPath, errno);
      deps_.printLine("os.OpenFile err " + err.text());
      return false;
    }
    return true;
  }

  void endPage(int64_t) override { fo_.reset(); }

  void listingFailed(int64_t, const std::string&, const Error&) override {
    deps_.printLine("检查网络,或者IP被封了...");
  }

  void downloadFailed(int64_t, std::string_view, const std::string&,
                      const Error& err) override {
    deps_.printLine("dl httpGet err " + err.text());
  }

  // A failed write is reported in place of the record's progress line, and
  // the run goes on.
  bool record(const BookRecord& rec) override {
    // The record is assembled first, so that one write hands it over whole.
    std::string text = recordText(rec);
    Error err;
    {
      InterruptHold hold;
      err = writeAll(fo_.get(), text, deps_.bookListPath);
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

  void noRecord(int64_t, std::string_view) override {}

  // Out of reach: a run of the dialogue starts its numbers at 0.
  void numbersRunOut(int64_t, std::string_view) override {}

 private:
  const WorkerDeps& deps_;
  UniqueFd fo_;
};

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
  DialogueSink sink(deps);
  harvestPage(idx, rules, deps.fetch, sink, count);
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

  // The command line's page loop, with the dialogue's sink: no page is
  // refused, none ends the catalogue, and no failure stops the run.
  if (start <= end) {
    const WorkerDeps deps = runtimeDeps(runtime);
    DialogueSink sink(deps);
    (void)crawl(
        start, end, count, builtInRules(), deps.fetch, sink,
        [](int64_t, int64_t, PageFault) { return PageVerdict::kGoOn; }, 0);
  }

  printLine({"爬取完毕,马上闪开!!!"});
  return 0;
}
