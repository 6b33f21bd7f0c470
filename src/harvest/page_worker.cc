#include "harvest/page_worker.h"

#include <re2/re2.h>

#include <optional>

#include "build_config.h"
#include "harvest/repaired_search.h"
#include "harvest/span_search.h"
#include "http/http_status.h"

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
    if (count == INT64_MAX) {
      sink.numbersRunOut(idx, bookID);
      return false;
    }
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

// A link a listing page has, to show beside the root it was searched for:
// a title anchor's if there is one, else the first link at all.
std::string sampleLink(std::string_view listing) {
  for (std::string_view rule :
       {R"re(class="greatwp-fp04-post-title"><a href="([^"\n]*)")re",
        R"re(href="([^"\n]*)")re"}) {
    std::vector<Match> found = regexpData(listing, rule);
    if (!found.empty()) {
      // A link is a line at most: a longer one is cut, as a sample.
      return std::string(found.front()[1].substr(0, 200));
    }
  }
  return "";
}

}  // namespace

HarvestRules builtInRules() {
  return HarvestRules{SiteRoot, bookIDRule, false, false};
}

HarvestRules commandLineRules(const std::string& siteRoot, bool openEnded) {
  // Links name the site as they please: scheme and host in any case, the
  // default port spelled out or not. `siteRoot` has neither upper case nor
  // a default port.
  std::string root = "(?i:" + RE2::QuoteMeta(siteRoot) + ")";
  std::string_view authority = std::string_view(siteRoot);
  authority.remove_prefix(authority.find("://") + 3);
  if (authority.starts_with('[')) {
    authority.remove_prefix(authority.find(']'));  // past an IPv6 address
  }
  if (authority.find(':') == std::string_view::npos) {
    root += siteRoot.starts_with("https:") ? "(?::443)?" : "(?::80)?";
  }
  std::string rule = R"re(class="greatwp-fp04-post-title"><a href=")re" + root +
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
    return PageOutcome::kListingFailed;
  }
  std::vector<std::string_view> allID = bookIDsOn(listing.body, rules);
  sink.booksListed(idx, allID.size());
  if (allID.empty()) {
    sink.noBooks(idx, sampleLink(listing.body), rules.endAtMissingPage);
    if (rules.endAtMissingPage) {
      return PageOutcome::kEndOfCatalogue;
    }
  }
  for (size_t i = 0; i < allID.size(); ++i) {
    const std::string_view bookID = allID[i];
    const std::string dlUrl = downloadUrl(rules, bookID);
    FetchResult dl = fetchPage(dlUrl, rules, fetch);
    if (!dl.err.ok()) {
      sink.downloadFailed(idx, bookID, dlUrl, dl.err);
      if (i + 1 < allID.size()) {
        sink.booksSkipped(idx, std::vector<std::string_view>(
                                   allID.begin() + i + 1, allID.end()));
      }
      return PageOutcome::kHarvested;
    }
    if (!harvestBook(idx, rules, bookID, dl.body, sink, count)) {
      return PageOutcome::kStopped;
    }
  }
  return PageOutcome::kHarvested;
}
