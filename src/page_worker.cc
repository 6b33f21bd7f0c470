#include "page_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>

#include "build_config.h"
#include "console.h"
#include "repaired_search.h"
#include "span_search.h"

const std::string SiteRoot = BOOKLIST_SITE_ROOT;

// `class="greatwp-fp04-post-title"><a href="https://books.example/1234.html"
// rel="bookmark">`
// -- group 1 is the book ID "1234". SiteRoot enters as pattern text, so the
// dots of its host name match any character but the line feed.
const std::string bookIDRule =
    R"re(class="greatwp-fp04-post-title"><a href=")re" + SiteRoot +
    R"re(/([0-9]+).html" rel="bookmark">)re";

// `<h2><a href="https://books.example/1234.html">《三体》</a></h2>`
// -- group 1 is the title from after 《 up to "</a></h2>": "三体》".
const std::string bookNameRule = R"re(.html">《(?s:(.*?))</a></h2>)re";

// `<a class="ordown-button" href="https://ct.example/f/1"
// target="_blank">城通网盘</a>`
// -- group 1 is the cloud-disk link "https://ct.example/f/1".
const std::string CTUrlRule =
    R"re(<a class="ordown-button" href="(?s:(.*?))" target="_blank">城通网盘</a>)re";

// `<strong>提取秘钥： </strong>ab12   </br>` (fullwidth colon, one space;
// three spaces before </br>) -- group 1 is the extraction code "ab12".
const std::string psdRule =
    R"re(<strong>提取秘钥： </strong>(?s:(.*?))   </br>)re";

std::vector<Match> regexpData(std::string_view data, std::string_view rule) {
  if (std::optional<SpanRule> span = asSpanRule(rule)) {
    return findSpans(data, *span);
  }
  return findAllRepaired(data, rule);
}

namespace {

// The marker of a download page that offers extraction codes.
constexpr std::string_view kMarker = "百度云盘";

// Owns a file descriptor and closes it on every way out; the result of the
// close is ignored, as every record was already handed over by write(2).
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Holds Ctrl-C back while a record is being written, so that an interrupt
// never leaves half a record in the file; it takes effect right after.
class InterruptHold {
 public:
  InterruptHold() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~InterruptHold() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  sigset_t saved_;
};

// Appends one record with as many writes as it takes, then reports it: the
// progress line, or the write failure in its place.
void appendRecord(int fd, std::initializer_list<std::string_view> pieces,
                  std::string_view bookName, const WorkerDeps& deps) {
  // The record is assembled first, so that one write hands it over whole.
  std::string record;
  for (std::string_view piece : pieces) {
    record += piece;
  }
  WriteResult written;
  {
    InterruptHold hold;
    written = writeAll(fd, record);
  }
  if (!written.ok) {
    Error err = fileError("write", deps.bookListPath, written.errnum);
    deps.printLine("fo.Write err " + err.text());
    return;
  }
  std::string progress = "《";
  progress += bookName;
  progress += " 完成\n";
  deps.printLine(progress);
}

}  // namespace

void workPage(int64_t idx, const WorkerDeps& deps, int64_t& count) {
  // Opened for appending only: the run's start created the file, and a
  // file that has gone missing since is reported, not created again.
  UniqueFd fo(
      ::open(deps.bookListPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (fo.get() < 0) {
    Error err = fileError("open", deps.bookListPath, errno);
    deps.printLine("os.OpenFile err " + err.text());
    return;
  }

  std::string url = SiteRoot + "/page/" + std::to_string(idx);
  auto [result, err] = deps.fetch(url);
  if (!err.ok()) {
    deps.printLine("检查网络,或者IP被封了...");
    return;
  }

  std::vector<Match> allID = regexpData(result, bookIDRule);
  for (const Match& tmpID : allID) {
    const std::string bookID(tmpID[1]);
    std::string dlUrl =
        SiteRoot + "/wp-content/plugins/ordown/down.php?id=" + bookID;
    auto [dlResult, err2] = deps.fetch(dlUrl);
    if (!err2.ok()) {
      deps.printLine("dl httpGet err " + err2.text());
      return;
    }

    std::vector<Match> allBookName = regexpData(dlResult, bookNameRule);
    std::vector<Match> allCTUrl = regexpData(dlResult, CTUrlRule);
    std::vector<Match> allPsd = regexpData(dlResult, psdRule);
    // The marker decides once for the whole page: codes with it, links
    // without it.
    const bool hasMarker = dlResult.find(kMarker) != std::string::npos;

    for (const Match& tmpBookName : allBookName) {
      const std::string_view bookName = tmpBookName[1];
      // Every title takes the next number, even when no record follows.
      ++count;
      std::string head = std::to_string(count) + ".《";
      head += bookName;
      head += '\n';
      if (hasMarker) {
        std::string BDUrl =
            SiteRoot + "/wp-content/plugins/ordown/download1.php?id=" + bookID;
        for (const Match& tmpPsd : allPsd) {
          appendRecord(fo.get(), {head, BDUrl, "  ", tmpPsd[1], "\n"}, bookName,
                       deps);
        }
      } else {
        for (const Match& tmpCTUrl : allCTUrl) {
          appendRecord(fo.get(), {head, tmpCTUrl[1], "\n"}, bookName, deps);
        }
      }
    }
  }
}

namespace {
// The run's book number: shared by all listing pages, never reset.
int64_t count = 0;
}  // namespace

void working(int64_t idx) {
  static const WorkerDeps deps{
      [](const std::string& url) { return httpGet(url); },
      [](std::string_view line) { printLine({line}); },
  };
  workPage(idx, deps, count);
}
