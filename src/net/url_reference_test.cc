#include "net/url_reference.h"

#include <gtest/gtest.h>

#include <string>

#include "base/quote_text.h"

namespace {

TEST(ResolveLocationTest, ResolvesLikeABrowser) {
  const char* rfc = "http://a/b/c/d;p?q";
  struct Case {
    const char* base;
    const char* location;
    const char* want;
  } cases[] = {
      // RFC 3986 section 5.4.1, normal examples. A host with no path gets
      // "/", as browsers write it.
      {rfc, "g:h", "g:h"},
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g/"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      {rfc, "#s", "http://a/b/c/d;p?q"},
      {rfc, "g#s", "http://a/b/c/g"},
      {rfc, "g?y#s", "http://a/b/c/g?y"},
      {rfc, ";x", "http://a/b/c/;x"},
      {rfc, "g;x", "http://a/b/c/g;x"},
      {rfc, "g;x?y#s", "http://a/b/c/g;x?y"},
      {rfc, "", "http://a/b/c/d;p?q"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "./", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../", "http://a/"},
      {rfc, "../../g", "http://a/g"},
      // Section 5.4.2, abnormal examples ("http:g" as browsers read it).
      {rfc, "../../../g", "http://a/g"},
      {rfc, "../../../../g", "http://a/g"},
      {rfc, "/./g", "http://a/g"},
      {rfc, "/../g", "http://a/g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, ".g", "http://a/b/c/.g"},
      {rfc, "g..", "http://a/b/c/g.."},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./../g", "http://a/b/g"},
      {rfc, "./g/.", "http://a/b/c/g/"},
      {rfc, "g/./h", "http://a/b/c/g/h"},
      {rfc, "g/../h", "http://a/b/c/h"},
      {rfc, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {rfc, "g;x=1/../y", "http://a/b/c/y"},
      {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
      {rfc, "g?y/../x", "http://a/b/c/g?y/../x"},
      {rfc, "g#s/./x", "http://a/b/c/g"},
      {rfc, "g#s/../x", "http://a/b/c/g"},
      {rfc, "http:g", "http://a/b/c/g"},
      {rfc, "http:/g", "http://a/g"},
      {rfc, "http:", "http://a/b/c/d;p?q"},

      // Scheme and host lower-cased, default ports dropped, others kept.
      {"https://books.example/page/1", "HTTPS://WWW.Books.EXAMPLE:443/P/Q",
       "https://www.books.example/P/Q"},
      {"https://h/", "http://h:80/x", "http://h/x"},
      {"https://h/", "https://h:80/x", "https://h:80/x"},
      {"https://h/", "http://h:0443/x", "http://h:443/x"},
      {"https://h:8443/a/b", "c", "https://h:8443/a/c"},
      {"https://h:8443/a/b", "//other/x", "https://other/x"},
      {"https://h/", "https://h:/x", "https://h/x"},
      {"http://h/", "https:other.example/p", "https://other.example/p"},
      {"http://h/", "https:///other.example", "https://other.example/"},
      {"https://h/a/b", "?", "https://h/a/b?"},
      {"https://h/a/b?x#frag", "", "https://h/a/b?x"},
      {"https://h/a?q", "#top", "https://h/a?q"},
      {"https://h/", "https://user:pw@H/x", "https://user:pw@h/x"},
      {"https://h/", "//u@s@h/", "https://u%40s@h/"},
      {"https://h/", "//[2001:DB8::1]:8443/", "https://[2001:db8::1]:8443/"},
      {"https://h/", "//[::ffff:127.0.0.1]/", "https://[::ffff:127.0.0.1]/"},
      {"https://h/", "//ex%41mple.com/", "https://example.com/"},
      {"https://h/", "//bücher.example/", "https://bücher.example/"},

      // Bytes that cannot go out are encoded; escapes stay as written.
      {"https://h/d/", "a b", "https://h/d/a%20b"},
      {"https://h/", "/ü?ü", "https://h/%C3%BC?%C3%BC"},
      {"https://h/", "/\"<>`{}?\"<>`{}'",
       "https://h/%22%3C%3E%60%7B%7D?%22%3C%3E`{}%27"},
      {"https://h/", "/x\x01\x7fy", "https://h/x%01%7Fy"},
      {"https://h/", "/a%2fb%7E%7e?q=%zz%", "https://h/a%2fb%7E%7e?q=%zz%"},
      {"https://h/", "/a|b^c", "https://h/a|b^c"},
      {"https://h/a/b/c", "../%2e%2E/x/%2e", "https://h/x/"},

      // Backslashes count as slashes before the query, not in it.
      {"https://h/a/b", "\\\\evil.example\\x\\y", "https://evil.example/x/y"},
      {"https://h/a/b", "\\x\\..\\y?a\\b", "https://h/y?a\\b"},
      {"https://h/", "https:\\\\other\\p", "https://other/p"},
      {"https://h/", "////other//p", "https://other//p"},

      // Outer controls and spaces trimmed, tabs and line ends inside dropped.
      {"https://h/a/", " \t\x01/x\r\n\x1f ", "https://h/x"},
      {"https://h/a/", "/p\tq\nr\rs", "https://h/pqrs"},
      {"https://h/a/", "ht\ntps://o/", "https://o/"},

      // Other schemes parse and keep their scheme; the caller refuses them.
      {"https://h/", "ftp://Files.Example/a/../b", "ftp://files.example/b"},
      {"https://h/", "mailto:Someone@Example.com",
       "mailto:Someone@Example.com"},
      {"https://h/", "javascript:void(0)", "javascript:void(0)"},
      {"https://h/", "foo:\\a\\b", "foo:\\a\\b"},
      // Former bug: a path left beginning with "//" by its dot segments read
      // back as an authority ("foo://p").
      {"https://h/", "foo:/.//p", "foo:/.//p"},
      {"https://h/", "foo:/a/..//p/", "foo:/.//p/"},
  };
  for (const Case& c : cases) {
    auto [url, err] = resolveLocation(c.base, c.location);
    EXPECT_TRUE(err.ok()) << quoteText(c.location) << ": " << err.text();
    EXPECT_EQ(url, c.want) << "base " << c.base << ", location "
                           << quoteText(c.location);
  }
}

TEST(ResolveLocationTest, RefusesUnparsableLocation) {
  struct Case {
    std::string location;
    const char* err;
  } cases[] = {
      {"http://h:abc/", "invalid port \":abc\" after host"},
      {"//h:8o/", "invalid port \":8o\" after host"},
      {"//h:-1/", "invalid port \":-1\" after host"},
      {"//h:65536/", "invalid port \":65536\" after host"},
      {"//h:1:2/", "invalid port \":1:2\" after host"},
      {"//[::1]x/", "invalid port \"x\" after host"},
      {"http://h h/", "invalid character \" \" in host name"},
      {"//a<b/", "invalid character \"<\" in host name"},
      {"//ex%20ample/", "invalid character \" \" in host name"},
      {"//ex%zzample/", "invalid URL escape \"%zz\""},
      // Former bug: a NUL byte passed for a host name character, and would
      // have cut the address short for the HTTP client.
      {"//a%00b/", "invalid character \"\\x00\" in host name"},
      {std::string("//a\0b/", 6), "invalid character \"\\x00\" in host name"},
      {"http:///", "missing host"},
      {"//", "missing host"},
      {"https://user@/x", "missing host"},
      {"//:80/", "missing host"},
      {"/a%zz", "invalid URL escape \"%zz\""},
      {"/a%4", "invalid URL escape \"%4\""},
      {"/100%", "invalid URL escape \"%\""},
      {"/a%%41", "invalid URL escape \"%%4\""},
      {"//us%er@h/", "invalid URL escape \"%er\""},
      {"http://[::1/", "invalid IPv6 address"},
      {"//[::1/x]/", "invalid IPv6 address"},
      {"//[1::2::3]/", "invalid IPv6 address"},
      {"//[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"//[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
      {"//[::1%25eth0]/", "invalid IPv6 address"},
      {"//[::1.2.3.256]/", "invalid IPv6 address"},
      {"//[12345::]/", "invalid IPv6 address"},
      {"//[]/", "invalid IPv6 address"},
  };
  for (const Case& c : cases) {
    auto [url, err] = resolveLocation("https://books.example/a/b", c.location);
    EXPECT_TRUE(err.failed()) << quoteText(c.location) << " gave " << url;
    EXPECT_EQ(err.text(), c.err) << quoteText(c.location);
    EXPECT_EQ(url, "") << quoteText(c.location);
  }
}

TEST(ParseUrlTest, SplitsAddressIntoParts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* userInfo;
    const char* host;
    int port;
    const char* pathQuery;
  } cases[] = {
      {"https://books.example", "https", "", "books.example", 443, "/"},
      {"https://books.example/page/3", "https", "", "books.example", 443,
       "/page/3"},
      {"HTTP://Books.Example:8080/wp-content/down.php?id=12#x", "http", "",
       "books.example", 8080, "/wp-content/down.php?id=12"},
      {"http://u:p%40ss@h:80/a b", "http", "u:p%40ss", "h", 80, "/a%20b"},
      {"https://[::1]:8443/", "https", "", "::1", 8443, "/"},
      {"http://[FE80::1]", "http", "", "fe80::1", 80, "/"},
      {"socks5://127.0.0.1", "socks5", "", "127.0.0.1", 1080, ""},
      {"ftp://h/f", "ftp", "", "h", 0, "/f"},
  };
  for (const Case& c : cases) {
    auto [parts, err] = parseUrl(c.url);
    ASSERT_TRUE(err.ok()) << c.url << ": " << err.text();
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    EXPECT_EQ(parts.userInfo, c.userInfo) << c.url;
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(parts.pathQuery, c.pathQuery) << c.url;
  }

  struct Bad {
    const char* url;
    const char* err;
  } bads[] = {
      {"/page/3", "missing protocol scheme"},
      {"books.example/page/3", "missing protocol scheme"},
      {"https://", "missing host"},
      {"https://h:x/", "invalid port \":x\" after host"},
  };
  for (const Bad& b : bads) {
    EXPECT_EQ(parseUrl(b.url).err.text(), b.err) << b.url;
  }
}

TEST(AddressTextTest, UserInfoNeverShows) {
  struct Case {
    const char* url;
    const char* redacted;
    const char* referer;
  } cases[] = {
      {"https://books.example/page/3", "https://books.example/page/3",
       "https://books.example/page/3"},
      {"https://user:secret@books.example/a?b#c", "https://books.example/a?b#c",
       "https://books.example/a?b"},
      {"http://a@b:c@h:8080", "http://h:8080", "http://h:8080"},
      {"https://h/path@x?q=a@b", "https://h/path@x?q=a@b",
       "https://h/path@x?q=a@b"},
      {"user:secret@proxy:3128", "proxy:3128", "proxy:3128"},
      {"socks5://u:p@[::1]:1080", "socks5://[::1]:1080", "socks5://[::1]:1080"},
      {"not an address", "not an address", "not an address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactUserInfo(c.url), c.redacted) << c.url;
    EXPECT_EQ(refererFor(c.url), c.referer) << c.url;
  }
}

TEST(AddressTextTest, SchemeOfIsLowerCase) {
  EXPECT_EQ(schemeOf("HTTPS://h/"), "https");
  EXPECT_EQ(schemeOf("http://h/"), "http");
  EXPECT_EQ(schemeOf("/relative:path"), "");
  EXPECT_EQ(schemeOf("h/x"), "");
}

}  // namespace
