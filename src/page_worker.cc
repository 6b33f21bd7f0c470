#include "page_worker.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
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

constexpr std::string_view kMetaCharacters = "\\.+*?()[]{}|^$";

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
      closing.find_first_of(kMetaCharacters) != std::string_view::npos) {
    return std::nullopt;
  }
  return SpanRule{opening, closing};
}

size_t offsetIn(std::string_view data, re2::StringPiece piece) {
  return static_cast<size_t>(piece.data() - data.data());
}

struct Span {
  size_t begin;
  size_t end;
};

// Finds the openings of a span rule. An opening of dots and then literal
// text (".html\">《", "<strong>提取秘钥： </strong>") is found by a plain
// search for its text and a look at the characters before it; any other
// goes through RE2.
class OpeningFinder {
 public:
  // False when the opening does not compile.
  bool prepare(std::string_view opening) {
    size_t dots = opening.find_first_not_of('.');
    std::string_view text =
        dots == std::string_view::npos ? "" : opening.substr(dots);
    if (!text.empty() &&
        text.find_first_of(kMetaCharacters) == std::string_view::npos) {
      dots_ = dots;
      text_ = text;
      return true;
    }
    re_ = compileRule(opening);
    return re_ != nullptr;
  }

  // The leftmost opening at or after `pos`, a character boundary.
  std::optional<Span> next(std::string_view data, size_t pos) const {
    if (re_) {
      re2::StringPiece found;
      re2::StringPiece text(data.data(), data.size());
      if (!re_->Match(text, pos, data.size(), RE2::UNANCHORED, &found, 1)) {
        return std::nullopt;
      }
      size_t begin = offsetIn(data, found);
      return Span{begin, begin + found.size()};
    }
    // Each dot takes one character other than the line feed before the
    // text; the first occurrence that has them begins the leftmost opening.
    for (size_t hit = data.find(text_, pos); hit != std::string_view::npos;
         hit = data.find(text_, hit + 1)) {
      size_t begin = hit;
      size_t dots = 0;
      while (dots < dots_ && begin > pos) {
        size_t start = charStartBefore(data, pos, begin);
        if (data[start] == '\n') {
          break;
        }
        begin = start;
        ++dots;
      }
      if (dots == dots_) {
        return Span{begin, hit + text_.size()};
      }
    }
    return std::nullopt;
  }

 private:
  size_t dots_ = 0;
  std::string_view text_;
  std::unique_ptr<RE2> re_;
};

// For a span rule the match begins at the first opening that has a closing
// anywhere after it, and group 1 runs to the first closing. So only the
// short opening needs a pattern search and the closing a plain one: this
// keeps long captures, and pages full of unclosed openings, linear and
// fast, where RE2's capture engines would crawl over a long match.
std::vector<Match> findSpans(std::string_view data, const SpanRule& span,
                             const OpeningFinder& openings) {
  std::vector<Match> all;
  size_t pos = 0;
  while (std::optional<Span> opening = openings.next(data, pos)) {
    size_t close = data.find(span.closing, opening->end);
    if (close == std::string_view::npos) {
      break;  // no later opening has a closing after it either
    }
    size_t end = close + span.closing.size();
    all.push_back({data.substr(opening->begin, end - opening->begin),
                   data.substr(opening->end, close - opening->end)});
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
    m[0] = data.substr(offsetIn(data, found[0]), found[0].size());
    if (groups == 2 && found[1].data() != nullptr) {
      m[1] = data.substr(offsetIn(data, found[1]), found[1].size());
    }
    all.push_back(m);
    size_t end = offsetIn(data, found[0]) + found[0].size();
    // An empty match would be found again at the same place; step past it,
    // by a whole character.
    pos = end > pos ? end
                    : pos + (pos < data.size() ? charLengthAt(data, pos) : 1);
  }
  return all;
}

}  // namespace

std::vector<Match> regexpData(std::string_view data, std::string_view rule) {
  if (std::optional<SpanRule> span = asSpanRule(rule)) {
    OpeningFinder openings;
    if (openings.prepare(span->opening)) {
      return findSpans(data, *span, openings);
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
  FetchResult listing = deps.fetch(url);
  if (!listing.err.ok()) {
    deps.printLine("检查网络,或者IP被封了...");
    return;
  }

  std::vector<Match> allID = regexpData(listing.body, bookIDRule);
  for (const Match& tmpID : allID) {
    const std::string bookID(tmpID[1]);
    std::string dlUrl =
        SiteRoot + "/wp-content/plugins/ordown/down.php?id=" + bookID;
    FetchResult dl = deps.fetch(dlUrl);
    if (!dl.err.ok()) {
      deps.printLine("dl httpGet err " + dl.err.text());
      return;
    }
    const std::string& dlResult = dl.body;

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

void working(int64_t idx, FetcherRuntime& runtime) {
  const WorkerDeps deps{
      [&runtime](const std::string& url) { return runtime.httpGet(url); },
      [](std::string_view line) { printLine({line}); },
  };
  workPage(idx, deps, count);
}
