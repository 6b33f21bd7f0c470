#include "net/ip_address.h"

#include <arpa/inet.h>

#include <string>

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  // inet_pton reads a terminated string, and would stop at a NUL inside.
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string copy(text);
  IpAddress ip;
  if (inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) {
    return ip;
  }
  if (inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

bool isIPv6Address(std::string_view text) {
  std::optional<IpAddress> ip = parseIpAddress(text);
  return ip && ip->v6;
}
