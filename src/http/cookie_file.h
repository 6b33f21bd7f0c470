#ifndef BOOKLIST_SRC_HTTP_COOKIE_FILE_H_
#define BOOKLIST_SRC_HTTP_COOKIE_FILE_H_

// Why a cookie file in the Netscape format gives no cookie for a site.
// libcurl's cookie engine reads the file, and says nothing of the lines it
// passes over or the cookies that never match; this reading only sorts
// the lines, to tell the user which mistake it was.
//
//   CookieFileReading got = readCookieFile(text, "books.example", now);
//   if (got.forSite == 0) {
//     warn(noCookieText("cookies.txt", "books.example", got));
//     // no cookie for books.example in 'cookies.txt': 2 cookies for it
//     // expired; 3 cookies only for other domains (a.example, b.example)
//   }
//
// A line of the format holds seven fields parted by tabs: domain, whether
// subdomains match (TRUE, FALSE), path, secure (TRUE, FALSE), expiry
// (seconds since 1970, 0 for the session), name, value; "#HttpOnly_"
// before the domain marks an HttpOnly cookie, other lines opened by '#'
// are comments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CookieFileReading {
  int64_t forSite = 0;  // cookies the site gets: its domain, not expired
  int64_t expired = 0;  // cookies for the site that expired
  // Cookies for other domains only, and those domains (lower case), in the
  // file's order, each once.
  int64_t otherDomains = 0;
  std::vector<std::string> domainNames;
  // Lines that would be cookies but part their fields with spaces.
  int64_t spaced = 0;
  int64_t otherLines = 0;  // lines that are neither cookie nor comment
};

// Sorts the lines of `text`, a cookie file, for the site at `host` (lower
// case, an IPv6 address without brackets), `now` seconds after 1970. A
// domain matches as libcurl matches it: the host itself, or with TRUE in
// the second field a domain the host is under; a leading '.' is dropped.
CookieFileReading readCookieFile(std::string_view text, std::string_view host,
                                 int64_t now);

// "no cookie for HOST in 'FILE'" and why, as `got` tells it.
std::string noCookieText(std::string_view file, std::string_view host,
                         const CookieFileReading& got);

#endif  // BOOKLIST_SRC_HTTP_COOKIE_FILE_H_
