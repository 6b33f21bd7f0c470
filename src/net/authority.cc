/*
 * Splits the authority of a URL into user info, host and the text after the host, with separate
 * steps to check a port and to bring a host to one form. Splitting does not check the port:
 * "h:80x" gives an afterHost of ":80x", colon included, while parsePort takes digits alone.
 */
#include "net/authority.h"

#include <charconv>

#include "base/ascii.h"

Authority splitAuthority(std::string_view authority) {
  // The last '@' counts: "a@b@h" has the user info "a@b" and the host "h".
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    return splitHostPort(authority);
  }
  Authority out = splitHostPort(authority.substr(at + 1));
  out.hasUserInfo = true;
  out.userInfo = authority.substr(0, at);
  return out;
}

Authority splitHostPort(std::string_view hostPort) {
  Authority out;
  if (hostPort.starts_with('[')) {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) {
      out.unclosedBracket = true;
      return out;
    }
    out.bracketed = true;
    out.host = hostPort.substr(1, close - 1);
    out.afterHost = hostPort.substr(close + 1);
    return out;
  }
  size_t colon = hostPort.find(':');
  out.host = hostPort.substr(0, colon);
  if (colon != std::string_view::npos) {
    out.afterHost = hostPort.substr(colon);
  }
  return out;
}

bool parsePort(std::string_view digits, int* port) {
  if (digits.empty()) {
    return false;
  }
  // from_chars would accept a leading minus, so non-digits are refused first.
  for (char c : digits) {
    if (!isDigit(c)) {
      return false;
    }
  }
  int value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end || value > 65535) {
    return false;
  }
  *port = value;
  return true;
}

std::string normalizeHost(std::string_view host) {
  std::string name = toLower(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  // Drops one trailing dot: "Example.COM." becomes "example.com".
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
  }
  return name;
}
