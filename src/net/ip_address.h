#ifndef BOOKLIST_SRC_NET_IP_ADDRESS_H_
#define BOOKLIST_SRC_NET_IP_ADDRESS_H_

// IP address literals, read the one way every unit reads them: the C
// library's inet_pton.
//
//   std::optional<IpAddress> ip = parseIpAddress("::ffff:10.1.2.3");
//   // ip->v6 == true, ip->bytes[12..15] == {10, 1, 2, 3}

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct IpAddress {
  bool v6 = false;
  // Network byte order; an IPv4 address fills the first 4 bytes, the rest
  // stay 0.
  std::array<uint8_t, 16> bytes{};
};

// Reads `text` as an IPv4 address in dotted decimal (four parts, "10.1.2.3")
// or an IPv6 address in its text form ("2001:db8::1", "::ffff:10.1.2.3"),
// without brackets or zone. nullopt for anything else, a NUL byte included.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// True when `text` is an IPv6 address as parseIpAddress reads it.
bool isIPv6Address(std::string_view text);

#endif  // BOOKLIST_SRC_NET_IP_ADDRESS_H_
