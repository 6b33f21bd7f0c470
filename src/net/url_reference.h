#ifndef BOOKLIST_SRC_NET_URL_REFERENCE_H_
#define BOOKLIST_SRC_NET_URL_REFERENCE_H_

// Web addresses for the page fetcher: resolving a redirect's "Location"
// value, splitting an address into its parts, and the texts that show or
// forward an address.
//
//   auto [next, err] = resolveLocation("https://h/a/b?x", "../c d#top");
//   // next == "https://h/c%20d"
//   auto [parts, err2] = parseUrl(next);
//   // parts.scheme "https", parts.host "h", parts.port 443,
//   // parts.pathQuery "/c%20d"
//
// Addresses are read as browsers read them for http and https:
// - leading and trailing control characters and spaces are trimmed, and
//   tabs, line feeds and carriage returns inside are removed;
// - a backslash counts as "/" before the query, and any run of slashes
//   after "http:" or "https:" introduces the host;
// - scheme and host are lower-cased; a port equal to the scheme's default
//   (80 for http, 443 for https) is dropped, any other is kept;
// - "." and ".." segments (also written "%2e") are removed from the path;
// - bytes that cannot go out in a request are percent-encoded with
//   upper-case hex: in the path, control bytes, space, bytes from 0x7f up
//   and '"' '<' '>' '`' '{' '}'; in the query, control bytes, space, bytes
//   from 0x7f up and '"' '<' '>' '\''. Escapes already present are kept
//   exactly as written, never decoded or re-cased;
// - the fragment is dropped.
// Other schemes ("ftp:", "mailto:") are read by the generic syntax, without
// the backslash rule, and keep their scheme; a path of theirs that begins
// with "//" without an authority before it is written "/.//", so that it
// reads back as a path.
// A host name holds letters, digits and "-._~!$&'()*+,;=" (percent escapes
// are decoded first) or bytes from 0x80 up, which are left to the HTTP
// client's IDN handling; an IPv6 address stands in brackets.

#include <string>
#include <string_view>

#include "base/error.h"

struct ResolveResult {
  std::string url;
  Error err;
};

// Resolves `location`, the raw value of a "Location" field, against `base`,
// the absolute http or https address of the request that received it, and
// returns the absolute address to request next. Absolute, scheme-relative,
// absolute-path, relative-path, query-only, fragment-only and empty
// references are all accepted ("http:g" against an http base reads as the
// relative "g"). On failure the error text is the cause only, as in
//   invalid port ":abc" after host
//   invalid character " " in host name
//   missing host
//   invalid URL escape "%zz"    ('%' without two hex digits, outside the query)
//   invalid IPv6 address
ResolveResult resolveLocation(std::string_view base, std::string_view location);

// The parts of an absolute address.
struct ParsedUrl {
  std::string scheme;     // lower case: "https"
  std::string userInfo;   // "user:pass" as written, "" when absent
  std::string host;       // lower case; an IPv6 address without brackets
  int port = 0;           // explicit, else 80 (http), 443 (https),
                          // 1080 (socks5), else 0
  std::string pathQuery;  // the path and query as sent: "/a?b"; at least
                          // "/" for http and https
};

struct ParseUrlResult {
  ParsedUrl url;
  Error err;
};

// Reads an absolute address as resolveLocation reads an absolute reference,
// with the same errors, plus "missing protocol scheme" when `url` has none.
ParseUrlResult parseUrl(std::string_view url);

// The scheme of `url` in lower case, or "" when it does not begin with one.
std::string schemeOf(std::string_view url);

// The "Referer" value for a request redirected from `previousUrl`: that
// address without user information or fragment.
std::string refererFor(std::string_view previousUrl);

// `url` without the user information ("user:pass@") of its authority, for
// error texts that must not show secrets. Also handles an address written
// without a scheme ("user:pass@proxy:3128"). Returns `url` unchanged when it
// has no user information.
std::string redactUserInfo(std::string_view url);

#endif  // BOOKLIST_SRC_NET_URL_REFERENCE_H_
