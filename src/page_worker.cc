#include "page_worker.h"

#include <re2/re2.h>

#include <memory>
#include <optional>

#include "build_config.h"
#include "http_status.h"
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

// The failure of a response that is no page: "Get <url>: 404 Not Found".
Error statusError(const std::string& url, long status) {
  return Error("Get " + url + ": " + statusLine(status));
}

// Fetches `url`; a response the rules do not take as a page becomes a
// failure.
FetchResult fetchPage(const std::string& url, const HarvestRules& rules,
                      const FetchFunction& fetch) {
  FetchResult got = fetch(url);
  if (got.err.ok() && rules.failOnErrorStatus && got.status >= 400) {
    got.err = statusError(url, got.status);
  }
  return got;
}

// Tells `sink` the records of one book's download page; false when the
// sink stopped the harvest.
bool harvestBook(int64_t idx, const HarvestRules& rules,
                 std::string_view bookID, std::string_view dlResult,
                 PageSink& sink, int64_t& count) {
  std::vector<Match> allBookName = regexpData(dlResult, bookNameRule);
  std::vector<Match> allCTUrl = regexpData(dlResult, CTUrlRule);
  std::vector<Match> allPsd = regexpData(dlResult, psdRule);
  // The marker decides once for the whole page: codes with it, links
  // without it.
  const bool hasMarker = dlResult.find(kMarker) != std::string_view::npos;
  const std::string BDUrl =
      rules.siteRoot +
      "/wp-content/plugins/ordown/download1.php?id=" + std::string(bookID);

  bool any = false;
  for (const Match& tmpBookName : allBookName) {
    // Every title takes the next number, even when no record follows.
    ++count;
    BookRecord rec{count, idx, bookID, tmpBookName[1], {}, std::nullopt};
    const std::vector<Match>& ways = hasMarker ? allPsd : allCTUrl;
    for (const Match& way : ways) {
      if (hasMarker) {
        rec.link = BDUrl;
        rec.code = way[1];
      } else {
        rec.link = way[1];
      }
      any = true;
      if (!sink.record(rec)) {
        return false;
      }
    }
  }
  if (!any) {
    sink.noRecord(idx, bookID);
  }
  return true;
}

}  // namespace

HarvestRules builtInRules() {
  return HarvestRules{SiteRoot, bookIDRule, false, false};
}

HarvestRules commandLineRules(const std::string& siteRoot, bool openEnded) {
  std::string rule = R"re(class="greatwp-fp04-post-title"><a href=")re" +
                     RE2::QuoteMeta(siteRoot) +
                     R"re(/([0-9]+).html" rel="bookmark">)re";
  return HarvestRules{siteRoot, std::move(rule), true, openEnded};
}

std::string listingUrl(const HarvestRules& rules, int64_t idx) {
  return rules.siteRoot + "/page/" + std::to_string(idx);
}

std::string downloadUrl(const HarvestRules& rules, std::string_view bookID) {
  return rules.siteRoot +
         "/wp-content/plugins/ordown/down.php?id=" + std::string(bookID);
}

std::vector<std::string_view> bookIDsOn(std::string_view listing,
                                        const HarvestRules& rules) {
  std::vector<std::string_view> ids;
  for (const Match& tmpID : regexpData(listing, rules.bookIDRule)) {
    ids.push_back(tmpID[1]);
  }
  return ids;
}

PageOutcome harvestPage(int64_t idx, const HarvestRules& rules,
                        const FetchFunction& fetch, PageSink& sink,
                        int64_t& count) {
  if (!sink.beginPage(idx)) {
    return PageOutcome::kSkipped;
  }
  // The page ends on every way out, as the sink's file must be closed.
  struct PageEnd {
    PageSink& sink;
    int64_t idx;
    ~PageEnd() { sink.endPage(idx); }
  } pageEnd{sink, idx};

  const std::string url = listingUrl(rules, idx);
  FetchResult listing = fetchPage(url, rules, fetch);
  if (rules.endAtMissingPage && listing.status == 404) {
    return PageOutcome::kEndOfCatalogue;
  }
  if (!listing.err.ok()) {
    sink.listingFailed(idx, url, listing.err);
    return PageOutcome::kSkipped;
  }
  std::vector<std::string_view> allID = bookIDsOn(listing.body, rules);
  if (rules.endAtMissingPage && allID.empty()) {
    return PageOutcome::kEndOfCatalogue;
  }
  for (std::string_view bookID : allID) {
    const std::string dlUrl = downloadUrl(rules, bookID);
    FetchResult dl = fetchPage(dlUrl, rules, fetch);
    if (!dl.err.ok()) {
      sink.downloadFailed(idx, bookID, dlUrl, dl.err);
      return PageOutcome::kHarvested;
    }
    if (!harvestBook(idx, rules, bookID, dl.body, sink, count)) {
      return PageOutcome::kStopped;
    }
  }
  return PageOutcome::kHarvested;
}
