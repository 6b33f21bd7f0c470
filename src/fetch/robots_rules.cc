#include "fetch/robots_rules.h"

#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/percent_codec.h"

using std::chrono::milliseconds;

namespace {

bool isTokenChar(unsigned char c) {
  return isAlpha(c) || c == '_' || c == '-';
}

// `path` as rules and addresses are compared (RFC 9309, 2.2.2): an escape
// of an unreserved character stands for the character itself, any other
// escape keeps upper-case digits, and bytes outside printable US-ASCII are
// escaped, so "/%7Ea", "/~a" and "/%7ea" are one path, and so are "/ä" and
// "/%c3%a4". '*' and '$' stay as they are: patterns give them a meaning.
std::string canonicalPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    const int escaped = percentEscapeValue(path.substr(i));
    if (escaped >= 0) {
      const auto byte = static_cast<unsigned char>(escaped);
      if (isUnreserved(byte)) {
        out += static_cast<char>(byte);
      } else {
        appendPercentEscape(byte, &out);
      }
      i += 2;
    } else if (c <= 0x20 || c >= 0x7f) {
      appendPercentEscape(c, &out);
    } else {
      out += path[i];
    }
  }
  return out;
}

// Whether `pattern` matches `path` from its start: to its end when the
// pattern ends in '$', else any prefix of it. '*' matches any bytes.
bool matches(std::string_view pattern, std::string_view path) {
  const bool toEnd = pattern.ends_with('$');
  if (toEnd) {
    pattern.remove_suffix(1);
  }
  size_t p = 0;
  size_t s = 0;
  // The last '*' met, and where in `path` its match ends so far: on a
  // mismatch the star takes one more byte and the rest is tried again.
  std::optional<size_t> star;
  size_t starEnd = 0;
  for (;;) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starEnd = s;
      continue;
    }
    if (p == pattern.size() && (!toEnd || s == path.size())) {
      return true;
    }
    if (s < path.size() && p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
      continue;
    }
    if (!star || starEnd == path.size()) {
      return false;
    }
    p = *star + 1;
    s = ++starEnd;
  }
}

// A Crawl-delay value: seconds, fractions allowed ("10", "0.5"), at most
// LongestCrawlDelay; none for anything else.
std::optional<milliseconds> readDelay(std::string_view value) {
  double seconds = 0;
  const char* end = value.data() + value.size();
  auto [stop, ec] =
      std::from_chars(value.data(), end, seconds, std::chars_format::fixed);
  if (ec != std::errc() || stop != end || !std::isfinite(seconds) ||
      seconds < 0) {
    return std::nullopt;
  }
  const double ms = std::ceil(seconds * 1000);
  if (ms >= static_cast<double>(LongestCrawlDelay.count())) {
    return LongestCrawlDelay;
  }
  return milliseconds(static_cast<int64_t>(ms));
}

// What the groups of one kind (those naming the crawler, or `*`) say,
// merged, as RFC 9309 merges groups that name the same crawler.
struct Merged {
  bool named = false;  // a group names it, rules or none
  RobotsRules rules;

  void add(std::string_view key, std::string_view value) {
    if (key == "crawl-delay") {
      std::optional<milliseconds> delay = readDelay(value);
      if (delay && (!rules.crawlDelay || *delay > *rules.crawlDelay)) {
        rules.crawlDelay = delay;
      }
      return;
    }
    // "Disallow:" with no path disallows nothing: it is no rule.
    if (!value.empty()) {
      rules.rules.push_back({key == "allow", canonicalPath(value)});
    }
  }
};

}  // namespace

bool RobotsRules::allows(std::string_view path) const {
  const std::string canonical = canonicalPath(path);
  if (canonical == "/robots.txt") {
    return true;
  }
  bool allowed = true;
  std::optional<size_t> longest;
  for (const Rule& rule : rules) {
    if (!matches(rule.pattern, canonical)) {
      continue;
    }
    const size_t length = rule.pattern.size();
    if (!longest || length > *longest || (length == *longest && rule.allow)) {
      longest = length;
      allowed = rule.allow;
    }
  }
  return allowed;
}

RobotsRules parseRobots(std::string_view body, std::string_view token) {
  if (body.size() > RobotsSizeLimit) {
    body = body.substr(0, RobotsSizeLimit);
    // A line cut at the limit could say less than it does whole: a shorter
    // path disallows more.
    const size_t lineEnd = body.find_last_of("\r\n");
    body = lineEnd == std::string_view::npos ? std::string_view()
                                             : body.substr(0, lineEnd + 1);
  }
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);  // a byte order mark
  }
  Merged ours;
  Merged star;
  // The group the lines read now belong to: whom its User-agent lines
  // name. A User-agent line after a rule begins a new group.
  bool groupIsOurs = false;
  bool groupIsStar = false;
  bool inAgentLines = false;
  while (!body.empty()) {
    size_t end = body.find_first_of("\r\n");
    std::string_view line = body.substr(0, end);
    if (end == std::string_view::npos) {
      body = {};
    } else {
      const bool crlf =
          body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n';
      body.remove_prefix(end + (crlf ? 2 : 1));
    }
    line = line.substr(0, line.find('#'));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string key = toLower(trimBlanks(line.substr(0, colon)));
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (key == "user-agent") {
      if (!inAgentLines) {
        groupIsOurs = groupIsStar = false;
        inAgentLines = true;
      }
      size_t n = 0;
      while (n < value.size() && isTokenChar(value[n])) {
        ++n;
      }
      if (value == "*") {
        groupIsStar = star.named = true;
      } else if (n > 0 && !token.empty() &&
                 toLower(value.substr(0, n)) == toLower(token)) {
        groupIsOurs = ours.named = true;
      }
      continue;
    }
    if (key != "allow" && key != "disallow" && key != "crawl-delay") {
      continue;  // Sitemap, and lines no crawler here knows
    }
    inAgentLines = false;
    if (groupIsOurs) {
      ours.add(key, value);
    }
    if (groupIsStar) {
      star.add(key, value);
    }
  }
  return ours.named ? ours.rules : star.rules;
}

std::string productToken(std::string_view userAgent) {
  size_t n = 0;
  while (n < userAgent.size() && isTokenChar(userAgent[n])) {
    ++n;
  }
  return std::string(userAgent.substr(0, n));
}
