#include "http/page_fetcher.h"

#include <curl/curl.h>

#include <utility>

#include "http/fetch_course.h"
#include "http/parallel_client.h"
#include "http/sequential_client.h"
#include "http/tls_failure.h"

FetcherRuntime::FetcherRuntime(FetchSettings settings) {
  // A libcurl built with several TLS backends is asked for OpenSSL; one
  // with a single backend tells whether that is OpenSSL.
  CURLsslset chosen =
      curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
  CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    startError_ =
        Error(std::string("cannot start libcurl: ") + curl_easy_strerror(rc));
    return;
  }
  libcurlStarted_ = true;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  startError_ = tlsBackendError(
      info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "");
  // Too late: libcurl was started before, with the backend that its
  // version text names.
  if (startError_.ok() && chosen != CURLSSLSET_OK &&
      chosen != CURLSSLSET_TOO_LATE) {
    startError_ = Error("libcurl cannot switch to its OpenSSL backend");
  }
  if (startError_.ok()) {
    client_ = std::make_unique<SequentialClient>(std::move(settings));
    startError_ = client_->setUpCookies();
    if (!startError_.ok()) {
      client_.reset();
    }
  }
}

FetcherRuntime::~FetcherRuntime() {
  // The client's handle goes before libcurl's global state.
  client_.reset();
  if (libcurlStarted_) {
    curl_global_cleanup();
  }
}

size_t FetcherRuntime::cookieCount() const {
  return client_ ? client_->cookieCount() : 0;
}

FetchResult FetcherRuntime::httpGet(const std::string& url) {
  if (!client_) {
    return requestFailed(url, {startError_.text(), false});
  }
  return client_->get(url);
}

std::unique_ptr<TransferEngine> FetcherRuntime::parallelEngine(int parallel,
                                                               Error* err) {
  if (!client_) {
    *err = startError_;
    return nullptr;
  }
  auto engine = std::make_unique<ParallelClient>(client_->config(),
                                                 client_->proxyEnv(), parallel);
  if (!engine->setUpError().ok()) {
    *err = engine->setUpError();
    return nullptr;
  }
  return engine;
}
