#ifndef BOOKLIST_SRC_NET_PROXY_CHOICE_H_
#define BOOKLIST_SRC_NET_PROXY_CHOICE_H_

// Proxy choice: which proxy, if any, a request goes through, decided from
// the proxy environment read once per run.
//
//   ProxyEnv env = readProxyEnv();            // at the first request
//   // env.warnings: why a proxy variable was ignored, for the user
//   ProxyChoice choice = chooseProxy(env, "https", "books.example", 443);
//   if (!choice.err.ok()) { ... fail the request with choice.err ... }
//   // choice.curlProxy: "" for a direct connection, else the proxy address
//   // in the form libcurl takes.
//
// Nothing here talks to the network.

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The proxy settings of the environment, each the first non-empty value of
// its upper and then its lower case variable.
struct ProxyEnv {
  std::string httpProxy{};   // HTTP_PROXY, http_proxy
  std::string httpsProxy{};  // HTTPS_PROXY, https_proxy
  std::string noProxy{};     // NO_PROXY, no_proxy
  bool cgi = false;          // REQUEST_METHOD set and not empty
  // One line for each proxy value that cannot be read and so counts as
  // unset, naming the variable it came from and the cause, never the value:
  // "ignoring https_proxy: bad port". Nothing here prints them.
  std::vector<std::string> warnings{};
};

// Reads the variables above through `getenv` (which returns null for an
// unset variable), so tests can pass a fake environment, and reads each
// proxy value as parseProxyUrl does to fill `warnings`.
ProxyEnv readProxyEnv(
    const std::function<const char*(const char*)>& getenv = ::getenv);

// A proxy value read as an address.
struct ProxyUrl {
  std::string scheme;  // "http", "https" or "socks5"
  std::string host;    // a name or IP address; IPv6 without brackets
  int port = 0;        // given, else 80, 443 or 1080 by the scheme
  std::string user;    // percent-decoded; empty when none was given
  std::string password;
};

struct ProxyUrlResult {
  ProxyUrl url;
  Error err;
};

// Reads a proxy value such as "http://user:pass@proxy:3128",
// "socks5h://[::1]:1080" or "proxy:3128" (no scheme: http). "socks5h" is
// taken as socks5; a path after the address is ignored. Fails for an
// unknown scheme, an empty host, a bad port, a bad percent escape or
// unbalanced IPv6 brackets. The error text is the cause alone ("bad port")
// and never repeats the value, which may hold a password.
ProxyUrlResult parseProxyUrl(std::string_view value);

struct ProxyChoice {
  // "" for no proxy; else the proxy address as libcurl takes it, as in
  // "http://127.0.0.1:3128", "https://proxy:443" or
  // "socks5h://127.0.0.1:1080" (the proxy resolves host names), with
  // credentials percent-encoded ("http://us%40r:p%3Ass@proxy:3128").
  std::string curlProxy;
  // The proxy address for messages, without user name or password.
  std::string shown;
  // Set when the request must not be sent: the HTTP proxy was chosen in a
  // CGI environment, where its variable may come from a request header.
  // curlProxy and shown are then empty.
  Error err;
};

// Chooses the proxy for a request to `scheme`://`host`:`port` (scheme "http"
// or "https"; host bare, IPv6 without brackets; port the effective one).
// No proxy for localhost, loopback addresses or a host that env.noProxy
// matches. An https request takes the HTTPS proxy, or the HTTP proxy when
// there is no readable HTTPS proxy; an http request takes the HTTP proxy.
// Unreadable proxy values count as unset. Neither `shown` nor `err` ever
// holds the proxy's user name or password.
ProxyChoice chooseProxy(const ProxyEnv& env, std::string_view scheme,
                        std::string_view host, int port);

#endif  // BOOKLIST_SRC_NET_PROXY_CHOICE_H_
