#include "harvest/site_rules.h"

#include <re2/re2.h>

#include "base/quote_text.h"
#include "build_config.h"
#include "harvest/regexp_data.h"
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

const std::string_view KeyMarker = "百度云盘";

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
  return HarvestRules{siteRoot, std::move(rule), true, openEnded, true};
}

std::string listingUrl(const HarvestRules& rules, int64_t idx) {
  return rules.siteRoot + "/page/" + std::to_string(idx);
}

std::string downloadUrl(const HarvestRules& rules, std::string_view bookID) {
  return rules.siteRoot +
         "/wp-content/plugins/ordown/down.php?id=" + std::string(bookID);
}

std::string keyUrl(const HarvestRules& rules, std::string_view bookID) {
  return rules.siteRoot +
         "/wp-content/plugins/ordown/download1.php?id=" + std::string(bookID);
}

Error statusFailure(const std::string& url, const FetchResult& answer,
                    const HarvestRules& rules) {
  if (answer.err.ok() && rules.failOnErrorStatus && answer.status >= 400) {
    return Error("Get " + url + ": " + statusLine(answer.status));
  }
  if (answer.err.ok() && rules.failOnUndecodedBody &&
      !answer.undecodedCoding.empty()) {
    return Error("Get " + url + ": unsupported Content-Encoding " +
                 quoteText(answer.undecodedCoding));
  }
  return Error();
}

FailureKind failureKindOf(const FetchResult& answer) {
  if (!answer.err.ok()) {
    return answer.failureKind;
  }
  return answer.status >= 400 ? statusFailureKind(answer.status)
                              : FailureKind::kOther;
}

Error robotsRefusal(const HarvestRules& rules, const std::string& url) {
  if (!url.starts_with(rules.siteRoot)) {
    return Error();
  }
  const std::string_view path =
      std::string_view(url).substr(rules.siteRoot.size());
  if (rules.robots.allows(path)) {
    return Error();
  }
  return Error("robots.txt of " + rules.siteRoot + " disallows " +
               std::string(path));
}

ListingReading readListing(const std::string& url, const FetchResult& answer,
                           const HarvestRules& rules) {
  ListingReading reading;
  if (rules.endAtMissingPage && answer.status == 404) {
    reading.kind = ListingReading::kEndOfCatalogue;
    return reading;
  }
  Error err = answer.err.ok() ? statusFailure(url, answer, rules) : answer.err;
  if (!err.ok()) {
    reading.kind = ListingReading::kFailed;
    reading.err = err;
    return reading;
  }
  for (const Match& tmpID : regexpData(answer.body, rules.bookIDRule)) {
    reading.bookIDs.push_back(tmpID[1]);
  }
  if (rules.endAtMissingPage && reading.bookIDs.empty()) {
    reading.kind = ListingReading::kEndOfCatalogue;
  }
  return reading;
}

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
