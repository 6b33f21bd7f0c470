/*
 * Turns a comma-separated exclusion list into networks and domains once, at construction, and
 * answers queries from those without reading the text again. Each entry is trimmed, lowercased,
 * separated from its port and then stored as a network, a domain or the match-all flag. A query
 * normalizes its host the same way, then searches the networks if it is an address and the domains
 * otherwise.
 */
#include "net/no_proxy_match.h"

#include <charconv>
#include <cstring>

#include "base/ascii.h"
#include "net/authority.h"
#include "net/ip_address.h"

namespace {

// Reads a whole decimal number in [min, max]; false for anything else.
bool parseNumber(std::string_view text, int min, int max, int& out) {
  const char* end = text.data() + text.size();
  // from_chars stops at the first non-digit, so ptr must reach the end for "8x" to fail. `out` may
  // already be overwritten when the range check fails, so callers must drop it on false.
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= min && out <= max;
}

bool prefixEqual(const std::array<uint8_t, 16>& a,
                 const std::array<uint8_t, 16>& b, int prefixLength) {
  int wholeBytes = prefixLength / 8;
  if (std::memcmp(a.data(), b.data(), wholeBytes) != 0) {
    return false;
  }
  int restBits = prefixLength % 8;
  // Also keeps a 128-bit prefix from reading a[16], one past the end.
  if (restBits == 0) {
    return true;
  }
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - restBits));
  return (a[wholeBytes] & mask) == (b[wholeBytes] & mask);
}

}  // namespace

NoProxyList::NoProxyList(std::string_view value) {
  while (true) {
    size_t comma = value.find(',');
    addEntry(value.substr(0, comma));
    if (comma == std::string_view::npos) {
      break;
    }
    value.remove_prefix(comma + 1);
  }
}

void NoProxyList::addEntry(std::string_view entry) {
  entry = trimBlanks(entry);
  if (entry.empty()) {
    return;
  }
  // The views taken below point into this string, so it must outlive them; addDomain makes its own
  // copy.
  std::string text = toLower(entry);
  if (text == "*") {
    matchAll_ = true;
    return;
  }

  // Separate the port. A bracketed IPv6 address may be followed by one; an
  // unbracketed entry with more than one colon is an IPv6 address or network
  // and has none.
  Authority split = splitHostPort(text);
  if (split.unclosedBracket) {
    return;
  }
  std::string_view addr = split.host;
  std::string_view colonPort = split.afterHost;
  bool bracketed = split.bracketed;
  // The search starts at 1 to skip the port's own colon. "::1" splits into "" and "::1", whose
  // second colon shows that the whole text is the address.
  if (!bracketed && colonPort.find(':', 1) != std::string_view::npos) {
    addr = text;
    colonPort = {};
  }
  if (!colonPort.empty() && colonPort.front() != ':') {
    return;
  }
  int port = 0;
  // Port 0 is refused because a stored 0 means any port.
  if (!colonPort.empty() &&
      (!parsePort(colonPort.substr(1), &port) || port == 0)) {
    return;
  }

  if (addr.find('/') != std::string_view::npos) {
    addNetwork(addr, port);
    return;
  }
  std::optional<IpAddress> ip = parseIpAddress(addr);
  if (ip) {
    networks_.push_back(Network{ip->v6, ip->bytes, ip->v6 ? 128 : 32, port});
    return;
  }
  if (!bracketed) {
    addDomain(addr, port);
  }
}

void NoProxyList::addNetwork(std::string_view cidr, int port) {
  size_t slash = cidr.find('/');
  std::optional<IpAddress> ip = parseIpAddress(cidr.substr(0, slash));
  if (!ip) {
    return;
  }
  Network net{ip->v6, ip->bytes, 0, port};
  if (!parseNumber(cidr.substr(slash + 1), 0, net.v6 ? 128 : 32,
                   net.prefixLength)) {
    return;
  }
  networks_.push_back(net);
}

void NoProxyList::addDomain(std::string_view name, int port) {
  Domain domain;
  domain.port = port;
  if (name.starts_with("*.")) {
    name.remove_prefix(2);
    domain.insideOnly = true;
  } else if (name.starts_with(".")) {
    name.remove_prefix(1);
    domain.insideOnly = true;
  }
  if (name.ends_with('.')) {
    name.remove_suffix(1);
  }
  if (name.empty()) {
    return;
  }
  domain.name = std::string(name);
  domains_.push_back(std::move(domain));
}

bool NoProxyList::matches(std::string_view host, int port) const {
  if (matchAll_) {
    return true;
  }
  std::string name = normalizeHost(host);

  // An address is compared with the networks only: a name entry such as
  // "0.1" must not match "10.0.0.1" by its ending.
  std::optional<IpAddress> ip = parseIpAddress(name);
  if (ip) {
    for (const Network& net : networks_) {
      if (net.port != 0 && net.port != port) {
        continue;
      }
      if (net.v6 == ip->v6 &&
          prefixEqual(net.bytes, ip->bytes, net.prefixLength)) {
        return true;
      }
    }
    return false;
  }

  for (const Domain& domain : domains_) {
    if (domain.port != 0 && domain.port != port) {
      continue;
    }
    // A host equal to an insideOnly domain also fails the size test below, which keeps the index
    // there from wrapping below zero.
    if (!domain.insideOnly && name == domain.name) {
      return true;
    }
    // Inside the domain: the name ends with "." + domain.
    if (name.size() > domain.name.size() && name.ends_with(domain.name) &&
        name[name.size() - domain.name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}
