#ifndef BOOKLIST_SRC_HTTP_PAGE_FETCHER_H_
#define BOOKLIST_SRC_HTTP_PAGE_FETCHER_H_

// The page fetcher: the program's only access to the network.
//
//   FetcherRuntime runtime;            // owned by main, for the whole run
//   if (!runtime.startError().ok()) { ... print it, exit ... }
//   FetchResult page = runtime.httpGet(url);
//   if (!page.err.ok()) { ... page.err.text(), page.transient ... }
//
// The runtime's HTTP client keeps its connections from one fetch to the
// next and reads the proxy environment once, at the first request.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "build_config.h"

class TransferEngine;

struct FetchResult {
  // The body of the final response, whatever its status code; what arrived
  // of it when it broke off; empty when the request failed.
  std::string body;
  // A failed request gives "Get <address>: <cause>"; a body that breaks off
  // or does not decode gives the cause alone.
  Error err;
  // The status code of the last complete response head: the final
  // response's, or that of a redirect that could not be followed. 0 when
  // none arrived.
  long status = 0;
  // The raw Retry-After value of that response; "" when it has none.
  std::string retryAfter{};
  // The failure is worth another try: a connect timeout, a stall, a
  // response head late or a body below the speed floor, a TLS handshake
  // over its limit, a connection refused, a connection reset, a
  // connection closed before any byte of a response ("EOF"), a request the
  // server did not take over HTTP/2. Not transient: certificate failures,
  // name resolution failures, a redirect loop or a bad Location, a broken
  // or undecodable body, a head or body too large, a Content-Length that
  // cannot be read, a malformed head, a proxy's refusal. Always false
  // on success; statuses are for the caller to judge.
  bool transient = false;
  // The failure is the site's certificate chain, which ends in no trusted
  // root: a site with a private CA, whose certificate --cacert can name.
  bool untrustedIssuer = false;
};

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
  // Trusted roots (PEM) for the site's certificate, in place of those
  // SSL_CERT_FILE names; "" for those.
  std::string caFile;
  // Header fields ("Name: value") sent with every request to `origin`
  // ("https://host[:port]") and to no other host, redirects included: they
  // may carry a login.
  std::vector<std::string> headers;
  std::string origin;
  // A cookie file in the Netscape format, read once: its cookies go where
  // their domains and paths say, with those the site sets on the way.
  // "" for none.
  std::string cookieFile;
};

// Brackets libcurl's global set-up and tear-down and owns the HTTP client.
// One runtime at a time; its calls must not overlap.
class FetcherRuntime {
 public:
  // Starts libcurl with its OpenSSL backend, which the handshake clock and
  // the certificate texts need. A failure leaves the runtime unusable, and
  // startError says why.
  explicit FetcherRuntime(FetchSettings settings = {});
  ~FetcherRuntime();
  FetcherRuntime(const FetcherRuntime&) = delete;
  FetcherRuntime& operator=(const FetcherRuntime&) = delete;

  // Empty when the runtime can fetch; else one line such as "libcurl does
  // TLS with GnuTLS/3.7.9; booklist needs libcurl with its OpenSSL backend
  // on OpenSSL 3", for the user before the program gives up.
  const Error& startError() const { return startError_; }

  // GETs `url` (an absolute http or https address), following redirects;
  // see FetchResult for what comes back.
  FetchResult httpGet(const std::string& url);

  // An engine that keeps several fetches under way at once, each made as
  // httpGet makes it (redirects, proxies, limits, gzip), on connections it
  // shares: over HTTP/2 one connection to a host carries them all, over
  // HTTP/1.1 at most `parallel` connections to a host are open. Null, with
  // `*err` set, when it cannot be had. It must go before the runtime.
  std::unique_ptr<TransferEngine> parallelEngine(int parallel, Error* err);

 private:
  class Client;

  Error startError_;
  bool libcurlStarted_ = false;
  std::unique_ptr<Client> client_;
};

#endif  // BOOKLIST_SRC_HTTP_PAGE_FETCHER_H_
