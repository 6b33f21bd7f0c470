#include "page_worker.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "build_config.h"
#include "console.h"
#include "utf8_pattern.h"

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

namespace {

// Compiles `rule` for a byte-wise search of UTF-8 text; null when it does
// not compile.
std::unique_ptr<RE2> compileRule(std::string_view rule) {
  auto [bytePattern, err] = toBytePattern(rule);
  if (!err.ok()) {
    return nullptr;
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  // The default budget makes RE2 give up its DFA on large pages and fall
  // back to slower engines; a larger one keeps the search linear.
  options.set_max_mem(64 << 20);
  auto re = std::make_unique<RE2>(bytePattern, options);
  if (!re->ok()) {
    return nullptr;
  }
  return re;
}

// A rule that reads "OPENING(?s:(.*?))CLOSING", as the title, link and
// code rules do, where OPENING is a plain sequence (no group, alternation
// or repetition) and CLOSING a literal text.
struct SpanRule {
  std::string_view opening;
  std::string_view closing;
};

std::optional<SpanRule> asSpanRule(std::string_view rule) {
  constexpr std::string_view kSpan = "(?s:(.*?))";
  size_t at = rule.find(kSpan);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view opening = rule.substr(0, at);
  std::string_view closing = rule.substr(at + kSpan.size());
  if (opening.find_first_of("()|*+?{") != std::string_view::npos ||
      closing.empty() ||
      closing.find_first_of("\\.+*?()[]{}|^$") != std::string_view::npos) {
    return std::nullopt;
  }
  return SpanRule{opening, closing};
}

size_t offsetIn(std::string_view data, re2::StringPiece piece) {
  return static_cast<size_t>(piece.data() - data.data());
}

// For a span rule the match begins at the first opening that has a closing
// anywhere after it, and group 1 runs to the first closing. So RE2 only
// finds the short opening and a plain search the closing: this keeps long
// captures, and pages full of unclosed openings, linear and fast, where
// RE2's capture engines would crawl over a megabytes-long match.
std::vector<Match> findSpans(std::string_view data, const SpanRule& span,
                             const RE2& opening) {
  std::vector<Match> all;
  re2::StringPiece text(data.data(), data.size());
  re2::StringPiece found;
  size_t pos = 0;
  while (opening.Match(text, pos, data.size(), RE2::UNANCHORED, &found, 1)) {
    size_t begin = offsetIn(data, found);
    size_t open = begin + found.size();
    size_t close = data.find(span.closing, open);
    if (close == std::string_view::npos) {
      break;  // no later opening has a closing after it either
    }
    size_t end = close + span.closing.size();
    all.push_back({std::string(data.substr(begin, end - begin)),
                   std::string(data.substr(open, close - open))});
    pos = end;
  }
  return all;
}

std::vector<Match> findAll(std::string_view data, const RE2& re) {
  std::vector<Match> all;
  const int groups = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  re2::StringPiece text(data.data(), data.size());
  re2::StringPiece found[2];
  size_t pos = 0;
  while (pos <= data.size() &&
         re.Match(text, pos, data.size(), RE2::UNANCHORED, found, groups)) {
    Match m;
    m[0].assign(found[0].data(), found[0].size());
    if (groups == 2 && found[1].data() != nullptr) {
      m[1].assign(found[1].data(), found[1].size());
    }
    all.push_back(std::move(m));
    size_t end = offsetIn(data, found[0]) + found[0].size();
    // An empty match would be found again at the same place; step past it.
    pos = end > pos ? end : pos + 1;
  }
  return all;
}

}  // namespace

std::vector<Match> regexpData(std::string_view data, std::string_view rule) {
  if (std::optional<SpanRule> span = asSpanRule(rule)) {
    std::unique_ptr<RE2> opening = compileRule(span->opening);
    if (opening) {
      return findSpans(data, *span, *opening);
    }
  }
  std::unique_ptr<RE2> re = compileRule(rule);
  if (!re) {
    return {};
  }
  return findAll(data, *re);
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
void appendRecord(int fd, const std::string& record, std::string_view bookName,
                  const WorkerDeps& deps) {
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
    const std::string& bookID = tmpID[1];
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
      const std::string& bookName = tmpBookName[1];
      // Every title takes the next number, even when no record follows.
      ++count;
      std::string head = std::to_string(count) + ".《" + bookName + "\n";
      if (hasMarker) {
        std::string BDUrl =
            SiteRoot + "/wp-content/plugins/ordown/download1.php?id=" + bookID;
        for (const Match& tmpPsd : allPsd) {
          appendRecord(fo.get(), head + BDUrl + "  " + tmpPsd[1] + "\n",
                       bookName, deps);
        }
      } else {
        for (const Match& tmpCTUrl : allCTUrl) {
          appendRecord(fo.get(), head + tmpCTUrl[1] + "\n", bookName, deps);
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
