#include "net/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The credentials that every proxy value with user information carries, so
// that each row can check they never leak into a shown address or error.
const char secretUser[] = "alice";
const char secretPassword[] = "s3cret";

TEST(ReadProxyEnvTest, FirstNonEmptyVariableWins) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    ProxyEnv want;
  };
  const Case cases[] = {
      {"empty environment", {}, {}},
      {"upper before lower",
       {{"HTTP_PROXY", "upper:1"},
        {"http_proxy", "lower:2"},
        {"HTTPS_PROXY", "upper:3"},
        {"https_proxy", "lower:4"},
        {"NO_PROXY", "upper.test"},
        {"no_proxy", "lower.test"}},
       {.httpProxy = "upper:1",
        .httpsProxy = "upper:3",
        .noProxy = "upper.test"}},
      {"empty upper falls to lower",
       {{"HTTP_PROXY", ""},
        {"http_proxy", "lower:2"},
        {"HTTPS_PROXY", ""},
        {"https_proxy", "lower:4"},
        {"NO_PROXY", ""},
        {"no_proxy", "lower.test"}},
       {.httpProxy = "lower:2",
        .httpsProxy = "lower:4",
        .noProxy = "lower.test"}},
      {"lower only",
       {{"http_proxy", "lower:2"}, {"no_proxy", "*"}},
       {.httpProxy = "lower:2", .noProxy = "*"}},
      {"other spellings and ALL_PROXY decide nothing",
       {{"Http_Proxy", "mixed:1"},
        {"ALL_PROXY", "all:1"},
        {"all_proxy", "all:2"},
        {"HTTPS_proxy", "mixed:2"}},
       {}},
      {"CGI when REQUEST_METHOD is set",
       {{"REQUEST_METHOD", "GET"}},
       {.cgi = true}},
      {"no CGI when REQUEST_METHOD is empty", {{"REQUEST_METHOD", ""}}, {}},
  };
  for (const Case& c : cases) {
    ProxyEnv env = readProxyEnv([&c](const char* name) -> const char* {
      auto it = c.vars.find(name);
      return it == c.vars.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(env.httpProxy, c.want.httpProxy) << c.name;
    EXPECT_EQ(env.httpsProxy, c.want.httpsProxy) << c.name;
    EXPECT_EQ(env.noProxy, c.want.noProxy) << c.name;
    EXPECT_EQ(env.cgi, c.want.cgi) << c.name;
  }
}

TEST(ReadProxyEnvTest, UnreadableValueIsNamedInAWarning) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"readable values",
       {{"HTTP_PROXY", "hp:3128"}, {"https_proxy", "sp"}},
       {}},
      {"the variable actually read is named",
       {{"HTTP_PROXY", "hp:0"}, {"https_proxy", "socks4://sp"}},
       {"ignoring HTTP_PROXY: bad port",
        "ignoring https_proxy: unknown scheme"}},
      {"an upper case value hides the lower case one",
       {{"HTTPS_PROXY", "sp:x"}, {"https_proxy", "sp:1"}},
       {"ignoring HTTPS_PROXY: bad port"}},
      {"a lower case value hidden by a good upper case one is never read",
       {{"HTTPS_PROXY", "sp:1"}, {"https_proxy", "sp:x"}},
       {}},
      {"an empty upper case value is no value",
       {{"HTTP_PROXY", ""}, {"http_proxy", "[::1"}},
       {"ignoring http_proxy: unbalanced brackets"}},
      {"NO_PROXY and REQUEST_METHOD bring no warning",
       {{"NO_PROXY", "[::1,:x"}, {"REQUEST_METHOD", "GET"}},
       {}},
  };
  for (const Case& c : cases) {
    ProxyEnv env = readProxyEnv([&c](const char* name) -> const char* {
      auto it = c.vars.find(name);
      return it == c.vars.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(env.warnings, c.want) << c.name;
  }

  // Each cause, from values whose credentials must not show.
  struct Cause {
    const char* value;
    const char* warning;
  } causes[] = {
      {"http://alice%zz:s3cret@hp",
       "ignoring HTTP_PROXY: bad percent escape in user name"},
      {"http://alice:s3cret%4@hp",
       "ignoring HTTP_PROXY: bad percent escape in password"},
      {"http://alice:s3cret@[proxy.test]:3128",
       "ignoring HTTP_PROXY: bad IPv6 address"},
      {"http://alice:s3cret@[::1]x:3128",
       "ignoring HTTP_PROXY: text after the IPv6 address"},
      {"http://alice:s3cret@::1:3128",
       "ignoring HTTP_PROXY: IPv6 address without brackets"},
      {"http://alice:s3cret@pro xy.test", "ignoring HTTP_PROXY: bad host"},
      {"http://alice:s3cret@:3128", "ignoring HTTP_PROXY: empty host"},
      {"http://alice:s3cret@hp:99999", "ignoring HTTP_PROXY: bad port"},
      // The password read as the port.
      {"alice:s3cret/x@hp", "ignoring HTTP_PROXY: bad port"},
  };
  for (const Cause& c : causes) {
    ProxyEnv env = readProxyEnv([&c](const char* name) -> const char* {
      return std::string_view(name) == "HTTP_PROXY" ? c.value : nullptr;
    });
    EXPECT_EQ(env.warnings, std::vector<std::string>{c.warning}) << c.value;
  }
}

TEST(ParseProxyUrlTest, ReadsSchemeHostPortAndCredentials) {
  struct Case {
    const char* value;
    ProxyUrl want;
  };
  const Case cases[] = {
      {"127.0.0.1:3128", {"http", "127.0.0.1", 3128, "", ""}},
      {"proxy.test", {"http", "proxy.test", 80, "", ""}},
      {"http://proxy.test:", {"http", "proxy.test", 80, "", ""}},
      {"https://proxy.test", {"https", "proxy.test", 443, "", ""}},
      {"socks5://proxy.test", {"socks5", "proxy.test", 1080, "", ""}},
      {"SOCKS5H://proxy.test:9050", {"socks5", "proxy.test", 9050, "", ""}},
      {"HTTP://Proxy.Test:8080/ignored?q#f",
       {"http", "Proxy.Test", 8080, "", ""}},
      {"http://[::1]:3128", {"http", "::1", 3128, "", ""}},
      {"https://[2001:db8::1]", {"https", "2001:db8::1", 443, "", ""}},
      {"http://alice:s%40cret%3A1@proxy.test:3128",
       {"http", "proxy.test", 3128, "alice", "s@cret:1"}},
      {"al%20ice@proxy.test", {"http", "proxy.test", 80, "al ice", ""}},
      // A raw "@" in the password: the last one ends the user information.
      {"http://alice:p@ss@proxy.test",
       {"http", "proxy.test", 80, "alice", "p@ss"}},
  };
  for (const Case& c : cases) {
    auto [url, err] = parseProxyUrl(c.value);
    ASSERT_TRUE(err.ok()) << c.value << ": " << err.text();
    EXPECT_EQ(url.scheme, c.want.scheme) << c.value;
    EXPECT_EQ(url.host, c.want.host) << c.value;
    EXPECT_EQ(url.port, c.want.port) << c.value;
    EXPECT_EQ(url.user, c.want.user) << c.value;
    EXPECT_EQ(url.password, c.want.password) << c.value;
  }
}

TEST(ParseProxyUrlTest, UnreadableValueFailsWithoutRepeatingIt) {
  const char* errors[] = {
      "",
      "http://",
      "http://:3128",
      "http://alice:s3cret@:3128",
      "ftp://proxy.test:21",
      "socks4://proxy.test",
      "proxy.test:0",
      "proxy.test:65536",
      "http://alice:s3cret@proxy.test:99999",
      "proxy.test:3128x",
      "proxy.test:-1",
      "proxy.test: 3128",
      "http://[::1:3128",
      "http://::1]:3128",
      "http://::1:3128",
      "http://[proxy.test]:3128",
      "http://[::1]x:3128",
      "http://alice:s3cret%zz@proxy.test",
      "http://alice:s3cret%4@proxy.test",
      "http://alice%@proxy.test",
      "http://pro xy.test:3128",
  };
  for (const char* value : errors) {
    auto [url, err] = parseProxyUrl(value);
    EXPECT_TRUE(err.failed()) << "\"" << value << "\" read as " << url.host;
    EXPECT_EQ(err.text().find(secretPassword), std::string::npos) << value;
    EXPECT_EQ(err.text().find(secretUser), std::string::npos) << value;
  }
}

TEST(ChooseProxyTest, PicksProxyBySchemeHostAndEnvironment) {
  struct Case {
    const char* name;
    ProxyEnv env;
    const char* scheme;
    const char* host;
    int port;
    const char* wantCurl;
    const char* wantShown;
    bool wantRefused;
  };
  const ProxyEnv both = {.httpProxy = "http://hp.test:3128",
                         .httpsProxy = "https://sp.test"};
  const ProxyEnv httpOnly = {.httpProxy = "127.0.0.1:3128"};
  const Case cases[] = {
      // Choice by scheme, and the fallback for https.
      {"http takes the HTTP proxy", both, "http", "books.test", 80,
       "http://hp.test:3128", "http://hp.test:3128", false},
      {"https takes the HTTPS proxy", both, "https", "books.test", 443,
       "https://sp.test:443", "https://sp.test:443", false},
      {"http never takes the HTTPS proxy",
       {.httpsProxy = "sp.test:3128"},
       "http",
       "books.test",
       80,
       "",
       "",
       false},
      {"https falls back to the HTTP proxy", httpOnly, "https", "books.test",
       443, "http://127.0.0.1:3128", "http://127.0.0.1:3128", false},
      {"unreadable HTTPS proxy falls back",
       {.httpProxy = "hp.test:3128", .httpsProxy = "https://sp.test:0"},
       "https",
       "books.test",
       443,
       "http://hp.test:3128",
       "http://hp.test:3128",
       false},
      {"both unreadable",
       {.httpProxy = "[::1", .httpsProxy = "ftp://sp"},
       "https",
       "books.test",
       443,
       "",
       "",
       false},
      {"no proxy set", {}, "https", "books.test", 443, "", "", false},

      // SOCKS5: the proxy resolves host names.
      {"socks5",
       {.httpsProxy = "socks5://127.0.0.1:1080"},
       "https",
       "books.test",
       443,
       "socks5h://127.0.0.1:1080",
       "socks5h://127.0.0.1:1080",
       false},
      {"socks5h on IPv6",
       {.httpProxy = "socks5h://[::1]"},
       "http",
       "books.test",
       80,
       "socks5h://[::1]:1080",
       "socks5h://[::1]:1080",
       false},

      // Credentials reach libcurl percent-encoded, and only libcurl.
      {"credentials",
       {.httpProxy = "http://alice:s3cret@hp.test:3128"},
       "http",
       "books.test",
       80,
       "http://alice:s3cret@hp.test:3128",
       "http://hp.test:3128",
       false},
      {"credentials re-encoded",
       {.httpsProxy = "https://alice%40x:s3cret%3A%2F%20!@sp.test"},
       "https",
       "books.test",
       443,
       "https://alice%40x:s3cret%3A%2F%20%21@sp.test:443",
       "https://sp.test:443",
       false},
      {"user without password",
       {.httpsProxy = "socks5://alice@[::1]:9050"},
       "https",
       "books.test",
       443,
       "socks5h://alice@[::1]:9050",
       "socks5h://[::1]:9050",
       false},

      // CGI mode refuses the HTTP proxy, however it came to be chosen.
      {"CGI refuses HTTP proxy for http",
       {.httpProxy = "http://alice:s3cret@hp.test:3128", .cgi = true},
       "http",
       "books.test",
       80,
       "",
       "",
       true},
      {"CGI refuses HTTP proxy as https fallback",
       {.httpProxy = "http://alice:s3cret@hp.test:3128",
        .httpsProxy = "",
        .cgi = true},
       "https",
       "books.test",
       443,
       "",
       "",
       true},
      {"CGI keeps the HTTPS proxy",
       {.httpProxy = "hp.test:3128",
        .httpsProxy = "https://alice:s3cret@sp.test:8443",
        .cgi = true},
       "https",
       "books.test",
       443,
       "https://alice:s3cret@sp.test:8443",
       "https://sp.test:8443",
       false},
      {"CGI without any proxy",
       {.cgi = true},
       "http",
       "books.test",
       80,
       "",
       "",
       false},
      {"CGI with unreadable HTTP proxy",
       {.httpProxy = "hp.test:x", .cgi = true},
       "http",
       "books.test",
       80,
       "",
       "",
       false},
      {"CGI for an excluded host",
       {.httpProxy = "hp.test:3128", .noProxy = "books.test", .cgi = true},
       "http",
       "books.test",
       80,
       "",
       "",
       false},
      {"CGI for localhost",
       {.httpProxy = "hp.test:3128", .cgi = true},
       "http",
       "localhost",
       80,
       "",
       "",
       false},

      // Localhost and loopback addresses go direct.
      {"localhost", both, "https", "localhost", 443, "", "", false},
      {"localhost any case, trailing dot", both, "http", "LocalHost.", 80, "",
       "", false},
      {"127.0.0.1", both, "http", "127.0.0.1", 80, "", "", false},
      {"127/8", both, "https", "127.8.9.10", 443, "", "", false},
      {"::1", both, "https", "::1", 443, "", "", false},
      {"IPv4-mapped loopback", both, "https", "::ffff:127.0.0.1", 443, "", "",
       false},
      {"near miss: localhost.test", both, "http", "localhost.test", 80,
       "http://hp.test:3128", "http://hp.test:3128", false},
      {"near miss: 128.0.0.1", both, "http", "128.0.0.1", 80,
       "http://hp.test:3128", "http://hp.test:3128", false},
      {"near miss: ::2", both, "https", "::2", 443, "https://sp.test:443",
       "https://sp.test:443", false},

      // The exclusion list, with the request's effective port.
      {"NO_PROXY *",
       {.httpProxy = "hp.test:3128", .httpsProxy = "sp.test", .noProxy = "*"},
       "https",
       "books.test",
       443,
       "",
       "",
       false},
      {"NO_PROXY domain",
       {.httpProxy = "hp.test:3128", .noProxy = "other.test, .books.test"},
       "https",
       "www.books.test",
       443,
       "",
       "",
       false},
      {"NO_PROXY other port",
       {.httpProxy = "hp.test:3128", .noProxy = "books.test:8443"},
       "https",
       "books.test",
       443,
       "http://hp.test:3128",
       "http://hp.test:3128",
       false},
      {"NO_PROXY same port",
       {.httpProxy = "hp.test:3128", .noProxy = "books.test:8443"},
       "https",
       "books.test",
       8443,
       "",
       "",
       false},
  };
  for (const Case& c : cases) {
    ProxyChoice choice = chooseProxy(c.env, c.scheme, c.host, c.port);
    EXPECT_EQ(choice.curlProxy, c.wantCurl) << c.name;
    EXPECT_EQ(choice.shown, c.wantShown) << c.name;
    if (c.wantRefused) {
      EXPECT_TRUE(choice.err.failed()) << c.name;
      EXPECT_NE(choice.err.text().find("HTTP_PROXY"), std::string::npos)
          << c.name << ": " << choice.err.text();
      EXPECT_NE(choice.err.text().find("CGI"), std::string::npos)
          << c.name << ": " << choice.err.text();
    } else {
      EXPECT_TRUE(choice.err.ok()) << c.name << ": " << choice.err.text();
    }
    for (const std::string& text : {choice.shown, choice.err.text()}) {
      EXPECT_EQ(text.find(secretUser), std::string::npos) << c.name;
      EXPECT_EQ(text.find(secretPassword), std::string::npos) << c.name;
    }
  }
}

}  // namespace
