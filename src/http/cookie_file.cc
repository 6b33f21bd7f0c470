/*
 * Sorts the lines of a Netscape cookie file by what they offer one host, then words the counts as
 * a reason for finding no cookie. Each line that is neither blank nor a comment lands in exactly
 * one count of readCookieFile's result. noCookieText builds its sentence from those counts without
 * looking at forSite, so its text fits only a reading where that is zero.
 */
#include "http/cookie_file.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"

namespace {

// Domains named in a warning; the count says how many more.
constexpr size_t kDomainsShown = 3;

// The fields of `line` parted by `sep`, empty ones kept.
std::vector<std::string_view> fieldsOf(std::string_view line, char sep) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t at = line.find(sep);
    // Without a separator left, substr takes the whole rest, so "a\t" gives "a" and an empty
    // field: a cookie with an empty value still has seven.
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) {
      return fields;
    }
    line.remove_prefix(at + 1);
  }
}

// The fields of `line` parted by runs of blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < line.size();) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) {
      break;
    }
    // The last word has no blank after it; the clamp turns npos into the line's end, which also
    // ends the loop.
    size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

bool isFlag(std::string_view field) {
  return equalsIgnoreCase(field, "TRUE") || equalsIgnoreCase(field, "FALSE");
}

// The whole field must be a number. "12x" stores 12 yet returns false, so `*expiry` counts only on
// true.
bool readExpiry(std::string_view field, int64_t* expiry) {
  auto [end, ec] =
      std::from_chars(field.data(), field.data() + field.size(), *expiry);
  return ec == std::errc() && end == field.data() + field.size();
}

// Six fields (a cookie without value, as libcurl takes it) or seven, with
// the flags and the expiry where the format has them.
bool looksLikeCookie(const std::vector<std::string_view>& fields,
                     int64_t* expiry) {
  // The size test comes first because it guards the indexing after it.
  return (fields.size() == 6 || fields.size() == 7) && !fields[0].empty() &&
         isFlag(fields[1]) && isFlag(fields[3]) &&
         readExpiry(fields[4], expiry);
}

bool domainMatches(std::string_view domain, bool subdomains,
                   std::string_view host) {
  if (domain.starts_with('.')) {
    domain.remove_prefix(1);
  }
  if (equalsIgnoreCase(domain, host)) {
    return true;
  }
  return subdomains && host.size() > domain.size() &&
         host[host.size() - domain.size() - 1] == '.' &&
         equalsIgnoreCase(host.substr(host.size() - domain.size()), domain);
}

std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

CookieFileReading readCookieFile(std::string_view text, std::string_view host,
                                 int64_t now) {
  CookieFileReading got;
  std::vector<std::string> allDomains;
  for (std::string_view line : fieldsOf(text, '\n')) {
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    constexpr std::string_view httpOnly = "#HttpOnly_";
    // This test must precede the one for "#", which would drop these cookies as comments.
    if (line.starts_with(httpOnly)) {
      line.remove_prefix(httpOnly.size());
    } else if (line.starts_with('#') || trimBlanks(line).empty()) {
      continue;
    }
    int64_t expiry = 0;
    std::vector<std::string_view> fields = fieldsOf(line, '\t');
    if (!looksLikeCookie(fields, &expiry)) {
      // Only a line that fails with tabs is tried with blanks, to tell a cookie whose tabs became
      // spaces from other text.
      if (looksLikeCookie(wordsOf(line), &expiry)) {
        ++got.spaced;
      } else {
        ++got.otherLines;
      }
      continue;
    }
    // The domain is judged before the expiry, so an expired cookie of another domain counts under
    // otherDomains.
    if (!domainMatches(fields[0], equalsIgnoreCase(fields[1], "TRUE"), host)) {
      ++got.otherDomains;
      std::string domain = toLower(fields[0]);
      if (std::find(allDomains.begin(), allDomains.end(), domain) ==
          allDomains.end()) {
        allDomains.push_back(std::move(domain));
      }
    } else if (expiry != 0 && expiry <= now) {
      // Expiry 0 marks a session cookie, which has no end date; one equal to `now` has already
      // expired.
      ++got.expired;
    } else {
      ++got.forSite;
    }
  }
  got.domainNames = std::move(allDomains);
  return got;
}

std::string noCookieText(std::string_view file, std::string_view host,
                         const CookieFileReading& got) {
  std::string text =
      "no cookie for " + std::string(host) + " in '" + std::string(file) + "'";
  std::vector<std::string> why;
  if (got.expired > 0) {
    why.push_back(counted(got.expired, "cookie", "cookies") + " for it " +
                  "expired");
  }
  if (got.otherDomains > 0) {
    std::string domains;
    // Five domains read as "a, b, c and 2 more". These are distinct names, while the count before
    // them is of cookies.
    const size_t shown = std::min(got.domainNames.size(), kDomainsShown);
    for (size_t i = 0; i < shown; ++i) {
      domains += (i == 0 ? "" : ", ") + got.domainNames[i];
    }
    if (got.domainNames.size() > shown) {
      domains +=
          " and " + std::to_string(got.domainNames.size() - shown) + " more";
    }
    why.push_back(counted(got.otherDomains, "cookie", "cookies") +
                  " only for other domains (" + domains + ")");
  }
  if (got.spaced > 0) {
    why.push_back(counted(got.spaced, "line parts its", "lines part their") +
                  " fields with spaces, where the Netscape format has tabs");
  }
  // Unrecognised lines are mentioned only when no other reason was found.
  if (why.empty()) {
    return text + (got.otherLines > 0
                       ? " (not a cookie file in the Netscape format)"
                       : " (it holds no cookie)");
  }
  text += ": ";
  for (size_t i = 0; i < why.size(); ++i) {
    text += (i == 0 ? "" : "; ") + why[i];
  }
  return text;
}
