#ifndef BOOKLIST_SRC_NET_NO_PROXY_MATCH_H_
#define BOOKLIST_SRC_NET_NO_PROXY_MATCH_H_

// The proxy exclusion list (the NO_PROXY value): which hosts are reached
// directly rather than through a proxy.
//
//   NoProxyList noProxy(".internal, 10.0.0.0/8, example.com:8080");
//   noProxy.matches("db.internal", 443);   // true
//   noProxy.matches("10.2.3.4", 80);       // true
//   noProxy.matches("example.com", 443);   // false: the entry wants 8080
//
// The value is split at commas; each entry is trimmed of spaces and tabs and
// compared without regard to letter case. An entry is one of:
//   "*"                  every host;
//   "10.0.0.0/8"         the IPv4 or IPv6 addresses of a CIDR network;
//   "10.1.2.3", "::1"    that address (IPv6 with or without brackets);
//   ".example.com"       hosts inside the domain, not the domain itself
//   "*.example.com"      (the same);
//   "example.com"        the host and every host inside it.
// Any entry but "*" may carry a port ("example.com:8080", "[::1]:8080",
// "10.1.2.3:443") and then applies to that port only. A trailing dot on a
// name is ignored. Empty entries, and entries that cannot be read (a bad
// port or prefix length), match nothing and leave the others in force.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class NoProxyList {
 public:
  explicit NoProxyList(std::string_view value);

  // True when a request to `host` on `port` must not use a proxy. `host` is
  // a bare name or IP address (IPv6 without brackets); `port` is the
  // request's effective port, explicit or the scheme's default.
  bool matches(std::string_view host, int port) const;

 private:
  // An IP network; a single address is a network of full prefix length.
  // IPv4 addresses use the first 4 bytes of `bytes`.
  struct Network {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
    int prefixLength = 0;
    int port = 0;  // 0: any port
  };
  struct Domain {
    std::string name;  // lower case, no leading or trailing dot
    bool insideOnly = false;
    int port = 0;  // 0: any port
  };

  // Adds what one entry of the list holds; an unreadable entry adds
  // nothing.
  void addEntry(std::string_view entry);
  // Add a network ("10.0.0.0/8") or a domain name (".example.com"), in lower
  // case and without its port, for requests to `port` (0: any port).
  void addNetwork(std::string_view cidr, int port);
  void addDomain(std::string_view name, int port);

  bool matchAll_ = false;
  std::vector<Network> networks_;
  std::vector<Domain> domains_;
};

#endif  // BOOKLIST_SRC_NET_NO_PROXY_MATCH_H_
