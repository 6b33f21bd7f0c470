#ifndef BOOKLIST_SRC_FETCH_ROBOTS_RULES_H_
#define BOOKLIST_SRC_FETCH_ROBOTS_RULES_H_

// What a site's robots.txt asks of one crawler, read as RFC 9309 reads it:
// the group of `User-agent` lines that names the crawler's product token
// (case-blind), or else the group of `*`; its `Allow` and `Disallow` rules,
// the longest match winning and Allow winning a tie; and its
// `Crawl-delay`, which the RFC leaves out but sites still write.
//
//   RobotsRules rules = parseRobots(body, productToken("booklist/1.0"));
//   if (!rules.allows("/page/3")) ...       // path and query, as requested
//   if (rules.crawlDelay) ...                // at least this between requests
//
// Pure: bytes in, rules out.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The most of a robots.txt that is read (RFC 9309 asks for at least 500
// KiB); the rest, from the last line that ends within it, is ignored.
inline constexpr size_t RobotsSizeLimit = size_t{500} << 10;

// The longest Crawl-delay taken, as the longest --wait: a day.
inline constexpr std::chrono::milliseconds LongestCrawlDelay{86400000};

struct RobotsRules {
  struct Rule {
    bool allow = false;
    // The path pattern with its escapes made canonical: '*' for any bytes,
    // a final '$' for the end of the path.
    std::string pattern;
  };
  std::vector<Rule> rules;  // of the chosen group, in file order
  // The chosen group's Crawl-delay (the longest, if it names several), at
  // most LongestCrawlDelay; none when it names none that reads.
  std::optional<std::chrono::milliseconds> crawlDelay;

  // Whether `path`, the path and query of an address on the site ("/",
  // "/a?b=1"), may be fetched: the longest rule that matches it decides,
  // Allow winning a tie; no rule allows. /robots.txt is always allowed.
  bool allows(std::string_view path) const;
};

// The rules of `body`, a robots.txt, for the crawler whose product token
// is `token` ("booklist"); no rule when no group names it or `*`.
RobotsRules parseRobots(std::string_view body, std::string_view token);

// The product token of a User-Agent: its leading letters, '_' and '-'
// ("booklist/1.0 (+https://x)" gives "booklist"); "" when it has none.
std::string productToken(std::string_view userAgent);

#endif  // BOOKLIST_SRC_FETCH_ROBOTS_RULES_H_
