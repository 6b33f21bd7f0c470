/*
 * Pins how an address is cut into user information, host and remainder, which port texts are
 * accepted, and the form in which host names are compared. Apart from one short check of
 * splitHostPort alone, the tests walk tables of literal inputs. Each check prints its input on
 * failure and uses EXPECT, so one bad row does not hide the rows after it.
 */
#include "net/authority.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The unbracketed "::1" yields an empty host because its first colon is at position 0; the whole
// text then lands in afterHost.
TEST(AuthorityTest, SplitsAtLastAtThenBracketOrFirstColon) {
  struct Case {
    const char* text;
    bool hasUserInfo;
    const char* userInfo;
    const char* host;
    bool bracketed;
    bool unclosed;
    // Keeps the leading colon, so that "h:" (":") can be told from "h" ("").
    const char* afterHost;
  } cases[] = {
      {"h", false, "", "h", false, false, ""},
      {"", false, "", "", false, false, ""},
      {"h:8080", false, "", "h", false, false, ":8080"},
      {"h:", false, "", "h", false, false, ":"},
      {"h:1:2", false, "", "h", false, false, ":1:2"},
      {"::1", false, "", "", false, false, "::1"},
      {"u:p@h:1", true, "u:p", "h", false, false, ":1"},
      {"a@b:c@h", true, "a@b:c", "h", false, false, ""},
      {"@h", true, "", "h", false, false, ""},
      {"[::1]", false, "", "::1", true, false, ""},
      {"[::1]:8443", false, "", "::1", true, false, ":8443"},
      {"[::1]x:1", false, "", "::1", true, false, "x:1"},
      {"[]", false, "", "", true, false, ""},
      {"u@[::1]:1", true, "u", "::1", true, false, ":1"},
      {"[::1/x]/", false, "", "::1/x", true, false, "/"},
      {"[::1", false, "", "", false, true, ""},
      {"u@[::1", true, "u", "", false, true, ""},
      // Only a leading '[' opens brackets.
      {"h[::1]:1", false, "", "h[", false, false, "::1]:1"},
  };
  for (const Case& c : cases) {
    Authority a = splitAuthority(c.text);
    EXPECT_EQ(a.hasUserInfo, c.hasUserInfo) << c.text;
    EXPECT_EQ(a.userInfo, c.userInfo) << c.text;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.bracketed, c.bracketed) << c.text;
    EXPECT_EQ(a.unclosedBracket, c.unclosed) << c.text;
    EXPECT_EQ(a.afterHost, c.afterHost) << c.text;
  }
}

// splitHostPort never looks for '@', so callers must have removed user information beforehand.
TEST(AuthorityTest, HostPortKeepsAnAtInTheHost) {
  Authority a = splitHostPort("u@h:1");
  EXPECT_FALSE(a.hasUserInfo);
  EXPECT_EQ(a.host, "u@h");
  EXPECT_EQ(a.afterHost, ":1");
}

TEST(AuthorityTest, PortIsDigitsUpTo65535) {
  struct Case {
    const char* digits;
    bool ok;
    int port;
  } cases[] = {
      {"0", true, 0},         {"80", true, 80},    {"0443", true, 443},
      {"65535", true, 65535}, {"65536", false, 0}, {"99999999999", false, 0},
      {"", false, 0},         {"-1", false, 0},    {"+1", false, 0},
      {" 1", false, 0},       {"1 ", false, 0},    {"8o", false, 0},
      {"1:2", false, 0},
  };
  for (const Case& c : cases) {
    // No port can be -7, so finding it afterwards proves that a refused text leaves the output
    // untouched. Port 0 is accepted here; callers that cannot use it must refuse it themselves.
    int port = -7;
    EXPECT_EQ(parsePort(c.digits, &port), c.ok) << c.digits;
    EXPECT_EQ(port, c.ok ? c.port : -7) << c.digits;
  }
}

TEST(AuthorityTest, HostsComparedInLowerCaseWithoutBracketsOrTrailingDot) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"Books.EXAMPLE", "books.example"},
      {"books.example.", "books.example"},
      {"books.example..", "books.example."},  // one dot only
      {"[FE80::1]", "fe80::1"},
      {"::1", "::1"},
      {"[", "["},
      {"[]", ""},
      {".", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizeHost(c.host), c.want) << c.host;
  }
}

}  // namespace
