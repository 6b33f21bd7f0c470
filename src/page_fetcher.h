#ifndef BOOKLIST_SRC_PAGE_FETCHER_H_
#define BOOKLIST_SRC_PAGE_FETCHER_H_

// The page fetcher: the program's only access to the network.
//
//   FetcherRuntime runtime;            // owned by main, for the whole run
//   auto [page, err] = httpGet(url);
//   if (!err.ok()) { ... err.text() ... }
//
// One process-wide HTTP client serves every call: it keeps its connections
// between calls and reads the proxy environment once, at the first request.

#include <chrono>
#include <string>

#include "error.h"

struct FetchResult {
  std::string body;
  Error err;
  long status = 0;           // the final response's status; 0 when none arrived
  std::string retryAfter{};  // the final response's Retry-After, as sent
  // The failure may pass if the request is sent again later.
  bool transient = false;
};

// GETs `url` (an absolute http or https address), following redirects, and
// returns the body of the final response, whatever its status code.
// A failed request gives an empty body and "Get <address>: <cause>"; a body
// that breaks off gives an error without that prefix. Needs a live
// FetcherRuntime; calls must not overlap.
FetchResult httpGet(const std::string& url);

// Time limits of the shared client. The defaults are what the program uses.
struct FetchLimits {
  // Name lookup and TCP connect of a new connection.
  std::chrono::milliseconds connect{30000};
  // The TLS handshake of a new connection, on its own clock.
  std::chrono::milliseconds tlsHandshake{10000};
  // Longest wait without a single byte from the server, head or body; a
  // slow transfer that keeps moving is never cut.
  std::chrono::milliseconds stall{60000};
};

// Replaces the limits for the fetches that follow; tests use it to provoke
// a stall without waiting a minute.
void setFetchLimits(const FetchLimits& limits);

// Brackets the library set-up and tear-down of the HTTP client; the shared
// client is released when the runtime goes away.
class FetcherRuntime {
 public:
  FetcherRuntime();
  ~FetcherRuntime();
  FetcherRuntime(const FetcherRuntime&) = delete;
  FetcherRuntime& operator=(const FetcherRuntime&) = delete;
};

#endif  // BOOKLIST_SRC_PAGE_FETCHER_H_
