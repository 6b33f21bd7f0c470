#ifndef BOOKLIST_SRC_CLI_SITE_ROOT_H_
#define BOOKLIST_SRC_CLI_SITE_ROOT_H_

// The site root that --site names, checked and put in the form its links
// are compared in.
//
//   checkSiteRoot("HTTPS://Bücher.example:443/");
//   // root "https://xn--bcher-kva.example"

#include <string>

#include "base/error.h"

// Checks a site root given on the command line: "scheme://host[:port]"
// with scheme http or https and nothing after the authority but an
// optional "/"; no space or control character, no empty port, no port 0,
// no host name that DNS cannot hold (an empty label, a label over 63
// bytes, a name over 253).
// Returns it as its links are compared: scheme and host in lower case, a
// host that is not ASCII in its ASCII form, no default port.
struct SiteRootResult {
  std::string root;
  Error err;
};
SiteRootResult checkSiteRoot(const std::string& value);

#endif  // BOOKLIST_SRC_CLI_SITE_ROOT_H_
