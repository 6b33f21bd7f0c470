#ifndef BOOKLIST_SRC_HTTP_SEQUENTIAL_CLIENT_H_
#define BOOKLIST_SRC_HTTP_SEQUENTIAL_CLIENT_H_

// The sequential client: one fetch at a time on one libcurl easy handle,
// whose connection cache carries the connections from one fetch to the
// next. It also keeps what every request of the run shares (the settings,
// the trusted roots, the cookies, the proxy environment), for the parallel
// client too.
//
//   SequentialClient client(settings);
//   Error err = client.setUpCookies();
//   FetchResult page = client.get(url);

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "http/curl_checked.h"
#include "http/exchange.h"
#include "http/fetch_result.h"
#include "http/fetch_settings.h"
#include "net/proxy_choice.h"

class SequentialClient {
 public:
  // Takes the trusted roots that SSL_CERT_FILE and SSL_CERT_DIR name.
  explicit SequentialClient(FetchSettings settings);

  // Loads the cookies of the settings, if any.
  Error setUpCookies();
  // The cookies that setUpCookies loaded.
  size_t cookieCount() const { return cookieCount_; }

  // GETs `url`, following redirects, and sends again after a pause a
  // request the server did not take.
  FetchResult get(const std::string& url);

  const ClientConfig& config() const { return config_; }
  // The proxy environment, read at the first request of either client.
  const ProxyEnv& proxyEnv();

 private:
  // Before the handle: the handle holds on to the cookies' share, which
  // cannot go while a handle has it.
  ClientConfig config_;
  CurlEasy easy_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::optional<ProxyEnv> proxyEnv_;  // read at the first request
  size_t cookieCount_ = 0;
};

#endif  // BOOKLIST_SRC_HTTP_SEQUENTIAL_CLIENT_H_
