#ifndef BOOKLIST_SRC_HTTP_FETCH_SETTINGS_H_
#define BOOKLIST_SRC_HTTP_FETCH_SETTINGS_H_

// What the HTTP client is told at its start: its time limits, what it
// sends, and whom it trusts. The defaults are the dialogue's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"

// Time limits of the client. The defaults are what the program uses.
struct FetchLimits {
  // Name lookup and TCP connect of a new connection.
  std::chrono::milliseconds connect{30000};
  // The TLS handshake of a new connection, on its own clock.
  std::chrono::milliseconds tlsHandshake{10000};
  // Longest wait without a single byte from the server, head or body. It
  // also bounds the response head as a whole: the final head must be
  // complete within it of the request's send, however its bytes trickle.
  // Interim 1xx heads do not extend that; each request of a redirect chain
  // has a deadline of its own.
  std::chrono::milliseconds stall{60000};
  // The floor under the pace of a body, a redirect's drained body
  // included: fewer than `speedLimit` bytes a second on average over
  // `speedTime` ends it. 100 bytes a second is far below any working link,
  // yet a server that sends a byte every few seconds, never silent for a
  // whole stall limit, is cut within about a minute. 0 for either: no floor.
  uint64_t speedLimit = 100;
  std::chrono::milliseconds speedTime{60000};
};

struct FetchSettings {
  FetchLimits limits;
  std::string userAgent = std::string("booklist/") + BOOKLIST_VERSION;
  // Trusted roots for the site's certificate, as the text of a PEM file,
  // in place of those SSL_CERT_FILE names; "" for those.
  std::string caPem;
  // Header fields ("Name: value") sent with every request to `origin`
  // ("https://host[:port]") and to no other host, redirects included: they
  // may carry a login.
  std::vector<std::string> headers;
  std::string origin;
  // The text of a cookie file in the Netscape format: its cookies go where
  // their domains and paths say, with those the site sets on the way. None:
  // no cookie is kept or sent.
  std::optional<std::string> cookies;
  // Cookies given as they are sent ("NAME=VALUE; N2=V2"): to `origin`
  // only, in one Cookie field with those of the cookie file; "" for none.
  std::string cookieData;
};

#endif  // BOOKLIST_SRC_HTTP_FETCH_SETTINGS_H_
