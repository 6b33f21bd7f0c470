#ifndef BOOKLIST_SRC_NET_AUTHORITY_H_
#define BOOKLIST_SRC_NET_AUTHORITY_H_

// The authority of an address, "[userinfo@]host[:port]": where its parts
// begin and end, its port number, and the form a host name is compared in.
// Splitting checks nothing but the brackets; each reader decides what its
// parts may hold.
//
//   Authority a = splitAuthority("u:p@[::1]:8080");
//   // a.userInfo "u:p", a.host "::1", a.bracketed, a.afterHost ":8080"
//   int port = 0;
//   parsePort(a.afterHost.substr(1), &port);      // true, 8080
//   normalizeHost("[FE80::1]");                    // "fe80::1"

#include <string>
#include <string_view>

struct Authority {
  bool hasUserInfo = false;
  std::string_view userInfo;  // before the last '@', as written
  std::string_view host;      // as written; an IPv6 address without brackets
  bool bracketed = false;     // the host stood in brackets
  // A '[' opened the host and no ']' closed it; host and afterHost are
  // then empty.
  bool unclosedBracket = false;
  // What follows the host: "" or ':' and the port. After a bracketed host,
  // whatever stands between ']' and the end, ':' or not.
  std::string_view afterHost;
};

// Splits `authority` at the last '@', then as splitHostPort does.
Authority splitAuthority(std::string_view authority);

// Splits `hostPort`, which holds no user information: a host that begins
// with '[' ends at the first ']', any other at the first ':'.
Authority splitHostPort(std::string_view hostPort);

// Reads `digits`, the text after a host's ':', as a port: decimal digits
// only, at most 65535. False for anything else, the empty text included.
bool parsePort(std::string_view digits, int* port);

// `host` in the form host names are compared in: lower case, without the
// brackets around an IPv6 address and without one trailing dot.
std::string normalizeHost(std::string_view host);

#endif  // BOOKLIST_SRC_NET_AUTHORITY_H_
