/*
 * Checks the exclusion list from the outside: each row gives a list, a request's host and port,
 * and whether the request should bypass the proxy. The tests cover names, list splitting, the
 * star, addresses with networks, and ports in turn. All of them pass their tables to one helper,
 * which builds a new list for every row, so no entry carries over from one row to the next.
 */
#include "net/no_proxy_match.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
  const char* list;
  const char* host;
  // The port of the request; a port demanded by an entry is written inside `list`.
  int port;
  bool want;
};

// Takes the count separately because the array decays to a pointer, which is why callers pass
// std::size.
void checkCases(const MatchCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const MatchCase& c = cases[i];
    EXPECT_EQ(NoProxyList(c.list).matches(c.host, c.port), c.want)
        << "list \"" << c.list << "\", host \"" << c.host << "\", port "
        << c.port;
  }
}

// "badexample.com" does end with "example.com", but the character before that ending is 'd', not a
// dot, so it is a different domain.
TEST(NoProxyListTest, NamesMatchHostAndDomainButNotLookalikes) {
  const MatchCase cases[] = {
      {"", "example.com", 443, false},
      {"example.com", "example.com", 443, true},
      {"example.com", "a.example.com", 443, true},
      {"example.com", "a.b.example.com", 80, true},
      {"example.com", "badexample.com", 443, false},
      {"example.com", "example.com.evil.net", 443, false},
      {"example.com", "com", 443, false},
      {"a.example.com", "example.com", 443, false},
      // A leading "." or "*." leaves out the domain's own name.
      {".example.com", "example.com", 443, false},
      {".example.com", "a.example.com", 443, true},
      {"*.example.com", "example.com", 443, false},
      {"*.example.com", "a.b.example.com", 443, true},
      {"*.example.com", "badexample.com", 443, false},
      // Letter case, on either side.
      {"EXAMPLE.Com", "a.example.COM", 443, true},
      {".Example.COM", "WWW.example.com", 443, true},
      // Trailing dots, on either side.
      {"example.com.", "a.example.com", 443, true},
      {"example.com", "example.com.", 443, true},
      {".example.com.", "example.com.", 443, false},
      // "localhost" has no special meaning here.
      {"example.com", "localhost", 80, false},
  };
  checkCases(cases, std::size(cases));
}

// The unreadable entries fail at different steps: 33 exceeds the 32 bits of an IPv4 prefix, 99999
// exceeds 65535, "example.com:" has an empty port, and "[::1" never closes its bracket. Each pair
// of rows shows that the bad entry matches nothing while its neighbour still works.
TEST(NoProxyListTest, ListIsSplitAtCommasAndTrimmed) {
  const MatchCase cases[] = {
      {" \texample.com\t , other.org ", "example.com", 443, true},
      {" \texample.com\t , other.org ", "x.other.org", 443, true},
      {" \texample.com\t , other.org ", "third.net", 443, false},
      {",,example.com,", "example.com", 443, true},
      {",, ,\t,", "example.com", 443, false},
      // An unreadable entry is skipped; the others stay in force.
      {"10.0.0.0/33, example.com", "10.0.0.1", 443, false},
      {"10.0.0.0/33, example.com", "example.com", 443, true},
      {"example.com:99999,other.org", "example.com", 443, false},
      {"example.com:99999,other.org", "other.org", 443, true},
      {"example.com:,other.org", "example.com", 443, false},
      {"[::1,other.org", "::1", 443, false},
      {"[::1,other.org", "other.org", 443, true},
  };
  checkCases(cases, std::size(cases));
}

// "*example.com" starts with neither "*." nor ".", so it is kept as a literal domain name, star
// included, and "a.example.com" does not end with it.
TEST(NoProxyListTest, StarMatchesEveryHost) {
  const MatchCase cases[] = {
      {"*", "example.com", 443, true},
      {"*", "10.1.2.3", 80, true},
      {"*", "2001:db8::1", 8443, true},
      {"example.com, * ,other.org", "unrelated.net", 443, true},
      // A star only counts as a whole entry.
      {"*example.com", "a.example.com", 443, false},
  };
  checkCases(cases, std::size(cases));
}

// For fe80::/10 the first byte must be equal and the second is masked with 0xC0: 0x80 and 0xBF
// both give 0x80, but 0xC0 stays 0xC0, so fec0::1 falls outside. "::a00:1" ends in the bytes 10,
// 0, 0, 1, yet it is an IPv6 address and so never meets an IPv4 network.
TEST(NoProxyListTest, AddressesAndNetworksMatchTheirFamilyOnly) {
  const MatchCase cases[] = {
      {"10.1.2.3", "10.1.2.3", 443, true},
      {"10.1.2.3", "10.1.2.4", 443, false},
      {"10.0.0.0/8", "10.255.1.2", 443, true},
      {"10.0.0.0/8", "11.0.0.1", 443, false},
      {"192.168.1.0/24", "192.168.1.255", 80, true},
      {"192.168.1.0/24", "192.168.2.1", 80, false},
      // A prefix that ends inside a byte.
      {"10.128.0.0/9", "10.200.0.1", 443, true},
      {"10.128.0.0/9", "10.100.0.1", 443, false},
      {"0.0.0.0/0", "8.8.8.8", 443, true},
      {"0.0.0.0/0", "example.com", 443, false},
      // Host bits in the network address do not matter.
      {"10.1.2.3/16", "10.1.200.200", 443, true},
      // A name entry never matches an address by its ending.
      {"0.1", "10.0.0.1", 443, false},
      {"::1", "::1", 443, true},
      {"[::1]", "::1", 443, true},
      {"::1", "::2", 443, false},
      {"2001:DB8::1", "2001:db8:0:0::1", 443, true},
      {"fe80::/10", "fe80::1", 443, true},
      {"fe80::/10", "febf:ffff::1", 443, true},
      {"fe80::/10", "fec0::1", 443, false},
      {"::/0", "2001:db8::1", 443, true},
      // Families never cross.
      {"::/0", "10.0.0.1", 443, false},
      {"0.0.0.0/0", "::1", 443, false},
      {"10.0.0.0/8", "::a00:1", 443, false},
  };
  checkCases(cases, std::size(cases));
}

TEST(NoProxyListTest, EntryWithPortAppliesToThatPortOnly) {
  const MatchCase cases[] = {
      {"example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 443, false},
      {"example.com:8080", "a.example.com", 8080, true},
      {".example.com:8080", "a.example.com", 80, false},
      {"10.1.2.3:443", "10.1.2.3", 443, true},
      {"10.1.2.3:443", "10.1.2.3", 80, false},
      {"10.0.0.0/8:443", "10.9.9.9", 443, true},
      {"10.0.0.0/8:443", "10.9.9.9", 80, false},
      {"[::1]:8080", "::1", 8080, true},
      {"[::1]:8080", "::1", 80, false},
      {"[fe80::/10]:443", "fe80::1", 443, true},
      {"[fe80::/10]:443", "fe80::1", 80, false},
      // Same host on two ports: each entry keeps its own.
      {"example.com:80, example.com:8080", "example.com", 8080, true},
      {"example.com:80, example.com:8080", "example.com", 443, false},
  };
  checkCases(cases, std::size(cases));
}

}  // namespace
