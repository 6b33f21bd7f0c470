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

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "http/fetch_result.h"
#include "http/fetch_settings.h"

class SequentialClient;
class TransferEngine;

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

  // The cookies that the settings' cookie text gave, once started: 0 when
  // it gave none, or without one.
  size_t cookieCount() const;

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
  Error startError_;
  bool libcurlStarted_ = false;
  std::unique_ptr<SequentialClient> client_;
};

#endif  // BOOKLIST_SRC_HTTP_PAGE_FETCHER_H_
