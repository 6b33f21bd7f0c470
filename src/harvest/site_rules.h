#ifndef BOOKLIST_SRC_HARVEST_SITE_RULES_H_
#define BOOKLIST_SRC_HARVEST_SITE_RULES_H_

// What the harvest knows of a catalogue site: its root, the addresses of
// its listing and download pages, the patterns that find books, titles,
// links and codes, and how a listing page's answer is read.
//
//   HarvestRules rules = commandLineRules("https://books.example", true);
//   listingUrl(rules, 3);       // "https://books.example/page/3"
//   ListingReading r = readListing(url, answer, rules);
//   if (r.kind == ListingReading::kBooks) { ... r.bookIDs ... }

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fetch/robots_rules.h"
#include "http/fetch_result.h"

// Root address of the catalogue site, fixed at build time.
extern const std::string SiteRoot;

// The four patterns; see site_rules.cc for what each matches.
extern const std::string bookIDRule;
extern const std::string bookNameRule;
extern const std::string CTUrlRule;
extern const std::string psdRule;

// The text whose presence anywhere on a download page makes its records
// key records (an address and a code) rather than link records.
extern const std::string_view KeyMarker;

// Where and how a site is harvested.
struct HarvestRules {
  std::string siteRoot;    // "https://books.example": no trailing slash
  std::string bookIDRule;  // the listing page's book entry, for siteRoot
  // A response with status 400 or above is a failure with its status,
  // rather than a page to search.
  bool failOnErrorStatus = false;
  // A listing page answered with 404, or holding no book, is the end of
  // the catalogue rather than a page.
  bool endAtMissingPage = false;
  // A body that comes in a content coding the fetcher does not decode is
  // a failure with its coding, rather than a page to search.
  bool failOnUndecodedBody = false;
  // What the site's robots.txt disallows: pages not to be fetched. No rule
  // for the dialogue, which never asks for it.
  RobotsRules robots{};
};

// The rules of the built-in site, as the dialogue harvests it: the site
// root enters bookIDRule as pattern text, and every answer is a page.
HarvestRules builtInRules();

// The rules for `siteRoot` (lower case, no default port) as the command
// line harvests it: the root is matched literally, as browsers compare
// addresses (scheme and host in any case, the default port written or
// not), and error statuses are failures.
HarvestRules commandLineRules(const std::string& siteRoot, bool openEnded);

// The address of listing page `idx`, of a book's download page, and the
// site's key address of a book, which a key record names.
std::string listingUrl(const HarvestRules& rules, int64_t idx);
std::string downloadUrl(const HarvestRules& rules, std::string_view bookID);
std::string keyUrl(const HarvestRules& rules, std::string_view bookID);

// The failure that an answer with an error status, or a body still
// encoded, is under `rules`, or none: "Get <url>: 404 Not Found",
// "Get <url>: unsupported Content-Encoding "br"".
Error statusFailure(const std::string& url, const FetchResult& answer,
                    const HarvestRules& rules);

// The kind of the failure of `answer`, which failed or which
// statusFailure refuses: the transfer's, else its status's; a body still
// encoded is of none of the kinds a script tells apart (kOther).
FailureKind failureKindOf(const FetchResult& answer);
// The failure that fetching `url`, an address on the site, is when its
// robots.txt disallows it under `rules`, or none: "robots.txt of
// https://books.example disallows /page/3".
Error robotsRefusal(const HarvestRules& rules, const std::string& url);

// A listing page's answer as the harvest reads it: one reading, for the
// page worker and for what is fetched ahead of it.
struct ListingReading {
  enum Kind {
    kBooks,           // a page: its books, in page order (maybe none)
    kEndOfCatalogue,  // past the catalogue's end (endAtMissingPage only)
    kFailed,          // no page to be had: `err` says why
  };
  Kind kind = kBooks;
  std::vector<std::string_view> bookIDs;  // views into the answer's body
  Error err;
};
ListingReading readListing(const std::string& url, const FetchResult& answer,
                           const HarvestRules& rules);

// A link a listing page has, to show beside the root it was searched for:
// a title anchor's if there is one, else the first link at all, cut to a
// line's length; "" when there is none.
std::string sampleLink(std::string_view listing);

#endif  // BOOKLIST_SRC_HARVEST_SITE_RULES_H_
