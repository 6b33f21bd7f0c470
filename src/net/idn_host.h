#ifndef BOOKLIST_SRC_NET_IDN_HOST_H_
#define BOOKLIST_SRC_NET_IDN_HOST_H_

// Internationalized host names in the ASCII form that DNS, TLS and the
// site's own links use (IDNA2008 with the UTS #46 mapping, as browsers).
//
//   auto [host, err] = asciiHostName("bücher.example");
//   // host == "xn--bcher-kva.example"

#include <string>
#include <string_view>

#include "base/error.h"

struct AsciiHost {
  std::string host;
  Error err;
};

// `host` (UTF-8) in its ASCII form; an error naming the host when it is no
// valid internationalized name.
AsciiHost asciiHostName(std::string_view host);

#endif  // BOOKLIST_SRC_NET_IDN_HOST_H_
