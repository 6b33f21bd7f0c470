#include "net/proxy_choice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/ascii.h"
#include "base/percent_codec.h"
#include "net/authority.h"
#include "net/ip_address.h"
#include "net/no_proxy_match.h"

namespace {

// Names the upper case variable whichever of the two was set, and never
// repeats the value, which may hold a password.
const char cgiRefusal[] =
    "refusing to use the HTTP_PROXY value in a CGI environment "
    "(REQUEST_METHOD is set)";

// A scheme is a letter followed by letters, digits, "+", "-" or ".".
bool isSchemeText(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

bool isHostNameText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_';
  });
}

// 127.0.0.0/8, ::1, and 127.0.0.0/8 written as an IPv4-mapped IPv6 address.
bool isLoopback(std::string_view host) {
  std::optional<IpAddress> ip = parseIpAddress(host);
  if (!ip) {
    return false;
  }
  if (!ip->v6) {
    return ip->bytes[0] == 127;
  }
  static const std::array<uint8_t, 16> v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
  static const std::array<uint8_t, 12> v4MappedPrefix = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (ip->bytes == v6Loopback) {
    return true;
  }
  return std::equal(v4MappedPrefix.begin(), v4MappedPrefix.end(),
                    ip->bytes.begin()) &&
         ip->bytes[12] == 127;
}

// Reads the scheme at the start of `*rest` into `url`, "http" when there is
// none, and leaves `*rest` after its "://".
Error readScheme(std::string_view* rest, ProxyUrl* url) {
  url->scheme = "http";
  size_t schemeEnd = rest->find("://");
  if (schemeEnd != std::string_view::npos &&
      isSchemeText(rest->substr(0, schemeEnd))) {
    url->scheme = toLower(rest->substr(0, schemeEnd));
    rest->remove_prefix(schemeEnd + 3);
  }
  if (url->scheme == "socks5h") {
    url->scheme = "socks5";
  }
  if (url->scheme != "http" && url->scheme != "https" &&
      url->scheme != "socks5") {
    return Error("unknown scheme");
  }
  return Error();
}

// Reads "user[:password]", each percent-encoded, into `url`.
Error readUserInfo(std::string_view userInfo, ProxyUrl* url) {
  size_t colon = userInfo.find(':');
  std::optional<std::string> user = percentDecode(userInfo.substr(0, colon));
  if (!user) {
    return Error("bad percent escape in user name");
  }
  url->user = std::move(*user);
  if (colon != std::string_view::npos) {
    std::optional<std::string> password =
        percentDecode(userInfo.substr(colon + 1));
    if (!password) {
      return Error("bad percent escape in password");
    }
    url->password = std::move(*password);
  }
  return Error();
}

// Reads the host and port of `authority` into `url`; `url->scheme` gives
// the port when none is written.
Error readHostPort(const Authority& authority, ProxyUrl* url) {
  std::string_view after = authority.afterHost;
  if (authority.unclosedBracket) {
    return Error("unbalanced brackets");
  }
  if (authority.bracketed) {
    if (!isIPv6Address(authority.host)) {
      return Error("bad IPv6 address");
    }
    if (!after.empty() && after.front() != ':') {
      return Error("text after the IPv6 address");
    }
  } else {
    if (authority.host.find_first_of("[]") != std::string_view::npos ||
        after.find_first_of("[]") != std::string_view::npos) {
      return Error("unbalanced brackets");
    }
    if (after.find(':', 1) != std::string_view::npos) {
      return Error("IPv6 address without brackets");
    }
    if (!isHostNameText(authority.host)) {
      return Error("bad host");
    }
  }
  url->host = std::string(authority.host);
  if (url->host.empty()) {
    return Error("empty host");
  }

  // An empty port, as in "proxy:", means the default one.
  std::string_view portText = after.empty() ? after : after.substr(1);
  if (portText.empty()) {
    url->port = url->scheme == "https"    ? 443
                : url->scheme == "socks5" ? 1080
                                          : 80;
  } else if (!parsePort(portText, &url->port) || url->port == 0) {
    return Error("bad port");
  }
  return Error();
}

// A variable of the proxy environment and its value.
struct EnvValue {
  const char* name = nullptr;
  std::string value;
};

// The first of the two variables with a non-empty value; an empty value when
// neither has one.
EnvValue firstNonEmpty(const std::function<const char*(const char*)>& getenv,
                       const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') {
      return {name, value};
    }
  }
  return {};
}

// Adds a warning to `warnings` when `proxy` is set and cannot be read.
void warnIfUnreadable(const EnvValue& proxy,
                      std::vector<std::string>* warnings) {
  if (proxy.value.empty()) {
    return;
  }
  ProxyUrlResult url = parseProxyUrl(proxy.value);
  if (!url.err.ok()) {
    warnings->push_back(std::string("ignoring ") + proxy.name + ": " +
                        url.err.text());
  }
}

}  // namespace

ProxyEnv readProxyEnv(const std::function<const char*(const char*)>& getenv) {
  ProxyEnv env;
  EnvValue http = firstNonEmpty(getenv, "HTTP_PROXY", "http_proxy");
  EnvValue https = firstNonEmpty(getenv, "HTTPS_PROXY", "https_proxy");
  env.httpProxy = http.value;
  env.httpsProxy = https.value;
  env.noProxy = firstNonEmpty(getenv, "NO_PROXY", "no_proxy").value;
  const char* method = getenv("REQUEST_METHOD");
  env.cgi = method != nullptr && method[0] != '\0';
  warnIfUnreadable(http, &env.warnings);
  warnIfUnreadable(https, &env.warnings);
  return env;
}

ProxyUrlResult parseProxyUrl(std::string_view value) {
  ProxyUrl url;
  std::string_view rest = value;
  Error err = readScheme(&rest, &url);
  if (!err.ok()) {
    return {ProxyUrl(), err};
  }
  // The address ends where a path, query or fragment begins; those mean
  // nothing to a proxy.
  Authority authority =
      splitAuthority(rest.substr(0, rest.find_first_of("/?#")));
  if (authority.hasUserInfo) {
    Error err2 = readUserInfo(authority.userInfo, &url);
    if (!err2.ok()) {
      return {ProxyUrl(), err2};
    }
  }
  Error err3 = readHostPort(authority, &url);
  if (!err3.ok()) {
    return {ProxyUrl(), err3};
  }
  return {std::move(url), Error()};
}

ProxyChoice chooseProxy(const ProxyEnv& env, std::string_view scheme,
                        std::string_view host, int port) {
  ProxyChoice choice;
  std::string name = normalizeHost(host);
  if (name == "localhost" || isLoopback(name)) {
    return choice;
  }
  if (NoProxyList(env.noProxy).matches(name, port)) {
    return choice;
  }

  std::string requestScheme = toLower(scheme);
  if (requestScheme != "http" && requestScheme != "https") {
    return choice;
  }
  // An unset or unreadable value leaves its proxy out.
  ProxyUrlResult proxy;
  bool httpProxyChosen = true;
  if (requestScheme == "https") {
    proxy = parseProxyUrl(env.httpsProxy);
    httpProxyChosen = !proxy.err.ok();
  }
  if (httpProxyChosen) {
    proxy = parseProxyUrl(env.httpProxy);
  }
  if (!proxy.err.ok()) {
    return choice;
  }
  // In CGI mode HTTP_PROXY may have been set from a request's "Proxy"
  // header, so a client could steer the program's traffic.
  if (httpProxyChosen && env.cgi) {
    choice.err = Error(cgiRefusal);
    return choice;
  }

  const ProxyUrl& url = proxy.url;
  std::string curlScheme = url.scheme == "socks5" ? "socks5h" : url.scheme;
  std::string address =
      (url.host.find(':') != std::string::npos ? "[" + url.host + "]"
                                               : url.host) +
      ":" + std::to_string(url.port);
  std::string userInfo;
  if (!url.user.empty() || !url.password.empty()) {
    // Every byte but the unreserved ones is escaped, so that any user name
    // or password survives libcurl's decoding unchanged.
    userInfo = percentEncode(url.user, isUnreserved);
    if (!url.password.empty()) {
      userInfo += ":" + percentEncode(url.password, isUnreserved);
    }
    userInfo += "@";
  }
  choice.curlProxy = curlScheme + "://" + userInfo + address;
  choice.shown = curlScheme + "://" + address;
  return choice;
}
