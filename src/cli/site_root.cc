#include "cli/site_root.h"

#include <algorithm>
#include <string_view>

#include "base/ascii.h"
#include "base/terminal_text.h"
#include "net/authority.h"
#include "net/idn_host.h"
#include "net/url_reference.h"

namespace {

// An error when no lookup can find `ascii`, the ASCII form of the host
// `given`: DNS takes labels of 1 to 63 bytes and names of at most 253,
// without the one dot that may end a name.
Error hostNameError(std::string_view ascii, std::string_view given) {
  std::string_view name = ascii;
  if (name.ends_with('.')) {
    name.remove_suffix(1);
  }
  const std::string host = "host " + terminalText(given);
  if (name.size() > 253) {
    return Error(host + " is a name of " + std::to_string(name.size()) +
                 " bytes, longer than 253");
  }
  for (size_t at = 0; at <= name.size();) {
    size_t end = std::min(name.find('.', at), name.size());
    if (end == at) {
      return Error(host + " has an empty label");
    }
    if (end - at > 63) {
      return Error(host + " has a label of " + std::to_string(end - at) +
                   " bytes, longer than 63");
    }
    at = end + 1;
  }
  return Error();
}

// The form the site's own links are compared in: scheme and host in lower
// case, a host that is not ASCII in its ASCII form, and no default port.
SiteRootResult comparedForm(const std::string& scheme, const ParsedUrl& parts) {
  std::string host = parts.host;
  if (!isAscii(host)) {
    auto [ascii, err] = asciiHostName(host);
    if (!err.ok()) {
      return {"", err};
    }
    host = ascii;
  }
  if (host.find(':') != std::string::npos) {
    host = "[" + host + "]";  // an IPv6 address
  } else {
    // A name no lookup can find would fail every request.
    Error err = hostNameError(host, parts.host);
    if (!err.ok()) {
      return {"", err};
    }
  }
  std::string root = scheme + "://" + host;
  if (parts.port != (scheme == "https" ? 443 : 80)) {
    root += ":" + std::to_string(parts.port);
  }
  return {root, Error()};
}

}  // namespace

SiteRootResult checkSiteRoot(const std::string& value) {
  std::string root = value;
  // A space or a control character would go into every address: each
  // request would fail, or reach another site than the one named.
  for (unsigned char c : root) {
    if (c <= 0x20 || c == 0x7f) {
      return {"", Error("no spaces or control characters in the address")};
    }
  }
  std::string scheme = schemeOf(root);
  if (scheme != "http" && scheme != "https") {
    return {"", Error("an http:// or https:// address")};
  }
  size_t authority = root.find("://");
  if (authority == std::string::npos || authority != scheme.size()) {
    return {"", Error("scheme://host[:port]")};
  }
  authority += 3;
  size_t end = root.find_first_of("/?#\\", authority);
  if (end != std::string::npos) {
    // Only a lone trailing slash may follow the authority.
    if (end != root.size() - 1 || root[end] != '/') {
      return {"", Error("scheme://host[:port] with nothing after it")};
    }
    root.pop_back();
  }
  if (root.find('@', authority) != std::string::npos) {
    return {"", Error("no user name or password in the site address")};
  }
  auto [parts, err] = parseUrl(root);
  if (!err.ok()) {
    return {"", err};
  }
  if (parts.host.empty()) {
    return {"", Error("missing host")};
  }
  Authority a = splitHostPort(std::string_view(root).substr(authority));
  if (a.afterHost == ":") {
    // Browsers read it as the default port; a port was meant.
    return {"", Error("a port after the ':'")};
  }
  if (parts.port == 0) {
    return {"", Error("a port from 1 to 65535")};
  }
  return comparedForm(scheme, parts);
}
