#include "net/url_reference.h"

#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/percent_codec.h"
#include "base/quote_text.h"
#include "net/authority.h"
#include "net/ip_address.h"

namespace {

// An address as read; serialize() writes it back.
struct Parts {
  std::string scheme;
  bool hasAuthority = false;
  std::string userInfo;
  std::string host;  // IPv6 in brackets
  int port = -1;     // -1: none given, or the scheme's default
  std::string path;
  bool hasQuery = false;
  std::string query;
};

struct PartsResult {
  Parts parts;
  Error err;
};

bool isHttpScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

int defaultPort(std::string_view scheme) {
  if (scheme == "http") {
    return 80;
  }
  if (scheme == "https") {
    return 443;
  }
  if (scheme == "socks5") {
    return 1080;
  }
  return 0;
}

// What a browser does to a Location value before reading it.
std::string cleanReference(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) {
    s.remove_prefix(1);
  }
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) {
    s.remove_suffix(1);
  }
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// The length of the scheme that `s` begins with (the text before ':'), or 0.
size_t schemeLength(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) {
    return 0;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == ':') {
      return i;
    }
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
      return 0;
    }
  }
  return 0;
}

// True when `c` is one of `set`. A NUL byte is in no set, where strchr
// would find the terminator.
bool oneOf(std::string_view set, unsigned char c) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

enum class Component { kUserInfo, kPath, kQuery };

bool mustEncode(unsigned char c, Component part) {
  if (c <= 0x20 || c >= 0x7f) {
    return true;
  }
  switch (part) {
    case Component::kUserInfo:
      // '@' would end the user information early.
      return oneOf("\"<>`{}@", c);
    case Component::kPath:
      return oneOf("\"<>`{}", c);
    case Component::kQuery:
      return oneOf("\"<>'", c);
  }
  return false;
}

Error badEscape(std::string_view from) {
  return Error("invalid URL escape " + quoteText(from.substr(0, 3)));
}

// Appends `in` to `*out`, percent-encoding what `part` may not hold. Outside
// the query a '%' must start an escape; in the query it is passed on as
// written, as servers take it.
Error appendEncoded(std::string_view in, Component part, std::string* out) {
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = in[i];
    if (c == '%' && part != Component::kQuery &&
        percentEscapeValue(in.substr(i)) < 0) {
      return badEscape(in.substr(i));
    }
    if (mustEncode(c, part)) {
      appendPercentEscape(c, out);
    } else {
      *out += static_cast<char>(c);
    }
  }
  return Error();
}

bool isHostChar(unsigned char c) {
  return isAlpha(c) || isDigit(c) || c >= 0x80 || oneOf("-._~!$&'()*+,;=", c);
}

// Appends the host name `name` to `*host`, percent escapes decoded and
// letters lower-cased.
Error appendHostName(std::string_view name, std::string* host) {
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = name[i];
    if (c == '%') {
      int decoded = percentEscapeValue(name.substr(i));
      if (decoded < 0) {
        return badEscape(name.substr(i));
      }
      c = static_cast<unsigned char>(decoded);
      i += 2;
    }
    if (!isHostChar(c)) {
      char bad = static_cast<char>(c);
      return Error("invalid character " + quoteText(std::string_view(&bad, 1)) +
                   " in host name");
    }
    *host += toLower(static_cast<char>(c));
  }
  return Error();
}

// Reads "[userinfo@]host[:port]" into `p`.
Error parseAuthority(std::string_view auth, Parts& p) {
  p.hasAuthority = true;
  Authority a = splitAuthority(auth);
  if (a.hasUserInfo) {
    Error err = appendEncoded(a.userInfo, Component::kUserInfo, &p.userInfo);
    if (!err.ok()) {
      return err;
    }
  }
  if (a.unclosedBracket || (a.bracketed && !isIPv6Address(a.host))) {
    return Error("invalid IPv6 address");
  }
  if (a.bracketed) {
    p.host = "[" + toLower(a.host) + "]";
    if (!a.afterHost.empty() && a.afterHost[0] != ':') {
      return Error("invalid port " + quoteText(a.afterHost) + " after host");
    }
  } else {
    Error err = appendHostName(a.host, &p.host);
    if (!err.ok()) {
      return err;
    }
  }

  // An empty port (":" alone) counts as none, as browsers take it.
  if (a.afterHost.size() > 1) {
    int port = 0;
    if (!parsePort(a.afterHost.substr(1), &port)) {
      return Error("invalid port " + quoteText(a.afterHost) + " after host");
    }
    bool isDefault = isHttpScheme(p.scheme) && port == defaultPort(p.scheme);
    p.port = isDefault ? -1 : port;
  }
  if (p.host.empty() && isHttpScheme(p.scheme)) {
    return Error("missing host");
  }
  return Error();
}

bool isSingleDot(std::string_view seg) {
  return seg == "." || equalsIgnoreCase(seg, "%2e");
}

bool isDoubleDot(std::string_view seg) {
  return seg == ".." || equalsIgnoreCase(seg, ".%2e") ||
         equalsIgnoreCase(seg, "%2e.") || equalsIgnoreCase(seg, "%2e%2e");
}

// Removes "." and ".." segments from a path that begins with '/'. A ".."
// never climbs above the root; a final "." or ".." leaves a trailing '/'.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::string_view rest = path.substr(1);
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (isDoubleDot(seg)) {
      if (!kept.empty()) {
        kept.pop_back();
      }
      if (last) {
        kept.push_back("");
      }
    } else if (isSingleDot(seg)) {
      if (last) {
        kept.push_back("");
      }
    } else {
      kept.push_back(seg);
    }
    if (last) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view seg : kept) {
    out += '/';
    out += seg;
  }
  return out;
}

// Sets the path of `p` from `path` (the text before the query).
Error setPath(std::string_view path, Parts& p) {
  std::string raw(path);
  if (isHttpScheme(p.scheme)) {
    for (char& c : raw) {
      if (c == '\\') {
        c = '/';
      }
    }
  }
  p.path.clear();
  Error err = appendEncoded(raw, Component::kPath, &p.path);
  if (!err.ok()) {
    return err;
  }
  if (p.path.empty() && isHttpScheme(p.scheme)) {
    p.path = "/";
  }
  if (!p.path.empty() && p.path[0] == '/') {
    p.path = removeDotSegments(p.path);
  }
  return Error();
}

void setQuery(std::string_view query, Parts& p) {
  p.hasQuery = true;
  p.query.clear();
  // The query takes any '%' as written, so its encoding cannot fail.
  (void)appendEncoded(query, Component::kQuery, &p.query);
}

// Reads "path[?query][#fragment]" into `p`, dropping the fragment.
Error setPathAndQuery(std::string_view s, Parts& p) {
  s = s.substr(0, s.find('#'));
  size_t mark = s.find('?');
  Error err = setPath(s.substr(0, mark), p);
  if (!err.ok()) {
    return err;
  }
  p.hasQuery = false;
  p.query.clear();
  if (mark != std::string_view::npos) {
    setQuery(s.substr(mark + 1), p);
  }
  return Error();
}

// Reads "authority[path][?query][#fragment]" for `p.scheme`.
Error setAuthorityAndRest(std::string_view s, Parts& p) {
  size_t end = s.find_first_of(isHttpScheme(p.scheme) ? "/\\?#" : "/?#");
  if (end == std::string_view::npos) {
    end = s.size();
  }
  Error err = parseAuthority(s.substr(0, end), p);
  if (!err.ok()) {
    return err;
  }
  return setPathAndQuery(s.substr(end), p);
}

// Reads what follows "scheme:" in an absolute reference.
PartsResult parseAfterScheme(std::string scheme, std::string_view rest) {
  PartsResult r;
  r.parts.scheme = std::move(scheme);
  if (isHttpScheme(r.parts.scheme)) {
    // Browsers take any run of slashes or backslashes, even none, as the
    // start of the host.
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) {
      rest.remove_prefix(1);
    }
    r.err = setAuthorityAndRest(rest, r.parts);
  } else if (rest.substr(0, 2) == "//") {
    r.err = setAuthorityAndRest(rest.substr(2), r.parts);
  } else {
    r.err = setPathAndQuery(rest, r.parts);
  }
  return r;
}

PartsResult parseAbsolute(std::string_view cleaned) {
  size_t schemeLen = schemeLength(cleaned);
  if (schemeLen == 0) {
    PartsResult r;
    r.err = Error("missing protocol scheme");
    return r;
  }
  return parseAfterScheme(toLower(cleaned.substr(0, schemeLen)),
                          cleaned.substr(schemeLen + 1));
}

// Resolves a reference without scheme (or with the base's own http(s)
// scheme, already removed) against `base`.
PartsResult resolveRelative(const Parts& base, std::string_view ref) {
  PartsResult r;
  r.parts = base;
  Parts& p = r.parts;
  bool http = isHttpScheme(base.scheme);
  auto isSlash = [http](char c) { return c == '/' || (http && c == '\\'); };

  if (ref.size() >= 2 && isSlash(ref[0]) && isSlash(ref[1])) {
    // Scheme-relative: a new authority.
    p = Parts();
    p.scheme = base.scheme;
    if (http) {
      while (!ref.empty() && isSlash(ref[0])) {
        ref.remove_prefix(1);
      }
    } else {
      ref.remove_prefix(2);
    }
    r.err = setAuthorityAndRest(ref, p);
  } else if (!ref.empty() && isSlash(ref[0])) {
    r.err = setPathAndQuery(ref, p);
  } else if (ref.empty() || ref[0] == '#') {
    // The base itself, without fragment.
  } else if (ref[0] == '?') {
    ref = ref.substr(0, ref.find('#'));
    setQuery(ref.substr(1), p);
  } else {
    // Relative path: replaces the base's last segment.
    std::string merged = base.path.substr(0, base.path.rfind('/') + 1);
    if (merged.empty() && base.hasAuthority) {
      merged = "/";
    }
    merged += ref;
    r.err = setPathAndQuery(merged, p);
  }
  return r;
}

std::string serialize(const Parts& p) {
  std::string out = p.scheme + ":";
  if (p.hasAuthority) {
    out += "//";
    if (!p.userInfo.empty()) {
      out += p.userInfo;
      out += '@';
    }
    out += p.host;
    if (p.port >= 0) {
      out += ':';
      out += std::to_string(p.port);
    }
  } else if (p.path.starts_with("//")) {
    // Written as it stands, the path would read back as an authority.
    out += "/.";
  }
  out += p.path;
  if (p.hasQuery) {
    out += '?';
    out += p.query;
  }
  return out;
}

}  // namespace

ResolveResult resolveLocation(std::string_view base,
                              std::string_view location) {
  ResolveResult out;
  PartsResult baseParts = parseAbsolute(cleanReference(base));
  if (!baseParts.err.ok()) {
    out.err = Error("invalid base address: " + baseParts.err.text());
    return out;
  }
  std::string ref = cleanReference(location);
  size_t schemeLen = schemeLength(ref);
  PartsResult r;
  if (schemeLen == 0) {
    r = resolveRelative(baseParts.parts, ref);
  } else {
    std::string scheme = toLower(std::string_view(ref).substr(0, schemeLen));
    std::string_view rest = std::string_view(ref).substr(schemeLen + 1);
    if (isHttpScheme(scheme) && scheme == baseParts.parts.scheme) {
      // "http:g" against an http base is the relative "g", as in browsers.
      r = resolveRelative(baseParts.parts, rest);
    } else {
      r = parseAfterScheme(std::move(scheme), rest);
    }
  }
  if (!r.err.ok()) {
    out.err = r.err;
    return out;
  }
  out.url = serialize(r.parts);
  return out;
}

ParseUrlResult parseUrl(std::string_view url) {
  ParseUrlResult out;
  PartsResult r = parseAbsolute(cleanReference(url));
  if (!r.err.ok()) {
    out.err = r.err;
    return out;
  }
  Parts& p = r.parts;
  out.url.scheme = p.scheme;
  out.url.userInfo = p.userInfo;
  out.url.host = p.host;
  if (out.url.host.size() >= 2 && out.url.host.front() == '[') {
    out.url.host = out.url.host.substr(1, out.url.host.size() - 2);
  }
  out.url.port = p.port >= 0 ? p.port : defaultPort(p.scheme);
  out.url.pathQuery = p.path;
  if (p.hasQuery) {
    out.url.pathQuery += '?';
    out.url.pathQuery += p.query;
  }
  return out;
}

std::string schemeOf(std::string_view url) {
  std::string cleaned = cleanReference(url);
  return toLower(std::string_view(cleaned).substr(0, schemeLength(cleaned)));
}

std::string redactUserInfo(std::string_view url) {
  size_t start = 0;
  size_t sep = url.find("://");
  if (sep != std::string_view::npos) {
    if (schemeLength(url) != sep) {
      return std::string(url);
    }
    start = sep + 3;
  }
  size_t end = url.find_first_of("/\\?#", start);
  if (end == std::string_view::npos) {
    end = url.size();
  }
  Authority authority = splitAuthority(url.substr(start, end - start));
  if (!authority.hasUserInfo) {
    return std::string(url);
  }
  std::string out(url.substr(0, start));
  out += url.substr(start + authority.userInfo.size() + 1);
  return out;
}

std::string refererFor(std::string_view previousUrl) {
  std::string referer = redactUserInfo(previousUrl);
  size_t hash = referer.find('#');
  if (hash != std::string::npos) {
    referer.erase(hash);
  }
  return referer;
}
