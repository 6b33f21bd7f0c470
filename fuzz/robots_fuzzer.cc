// Fuzzes parseRobots, which reads a site's robots.txt as it comes, and the
// rules' matching. The input's first line is the path asked about (at
// most 256 bytes, as the harvest's addresses are short); the rest is the
// file.
//
// Checks, beyond crashes, undefined behaviour and time-outs:
// - /robots.txt is always allowed;
// - a path without escapes means the same with its unreserved characters
//   escaped ("/%7Ea" is "/~a"), as RFC 9309 compares them;
// - a Crawl-delay read is within 0 and LongestCrawlDelay.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/percent_codec.h"
#include "base/quote_text.h"
#include "fetch/robots_rules.h"

namespace {

[[noreturn]] void fail(std::string_view path, const char* what) {
  std::fprintf(stderr, "robots_fuzzer: path %s: %s\n", quoteText(path).c_str(),
               what);
  std::abort();
}

// `path` with every unreserved character written as its escape.
std::string escapedUnreserved(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (isUnreserved(static_cast<unsigned char>(c))) {
      appendPercentEscape(static_cast<unsigned char>(c), &out);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  if (lineEnd == std::string_view::npos || lineEnd > 256) {
    return 0;
  }
  const std::string_view path = input.substr(0, lineEnd);
  const std::string_view body = input.substr(lineEnd + 1);

  const RobotsRules rules = parseRobots(body, "booklist");
  if (!rules.allows("/robots.txt")) {
    fail("/robots.txt", "disallowed");
  }
  if (path.find('%') == std::string_view::npos &&
      rules.allows(path) != rules.allows(escapedUnreserved(path))) {
    fail(path, "its escaped form is judged otherwise");
  }
  if (rules.crawlDelay && (rules.crawlDelay->count() < 0 ||
                           *rules.crawlDelay > LongestCrawlDelay)) {
    fail(path, "a Crawl-delay out of bounds");
  }
  return 0;
}
