#include "http/sequential_client.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include "http/fetch_course.h"

SequentialClient::SequentialClient(FetchSettings settings)
    : easy_(curl_easy_init()) {
  config_.settings = std::move(settings);
  // The trusted roots: the system's, or those that SSL_CERT_FILE and
  // SSL_CERT_DIR name, as OpenSSL-based tools take them.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr) {
    config_.caFile = file;
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr) {
    config_.caDir = dir;
  }
}

Error SequentialClient::setUpCookies() {
  if (!config_.settings.cookies) {
    return Error();
  }
  config_.cookies.reset(curl_share_init());
  if (!config_.cookies ||
      curl_share_setopt(config_.cookies.get(), CURLSHOPT_SHARE,
                        CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
    return Error("cannot set up the cookie store");
  }
  return loadCookies(config_.cookies.get(), *config_.settings.cookies,
                     &cookieCount_);
}

const ProxyEnv& SequentialClient::proxyEnv() {
  if (!proxyEnv_) {
    proxyEnv_ = readProxyEnv();
  }
  return *proxyEnv_;
}

FetchResult SequentialClient::get(const std::string& url) {
  if (!easy_) {
    return requestFailed(url, {"cannot set up the HTTP client", false});
  }
  CURL* h = easy_.get();
  FetchCourse course(proxyEnv(), url);
  while (!course.ended()) {
    Exchange ex(config_.settings.limits);
    Error err = setUpRequest(h, errorBuffer_, config_, course.request(), ex);
    std::optional<std::chrono::milliseconds> pause;
    if (err.ok()) {
      CURLcode rc = curl_easy_perform(h);
      pause = course.transferEnded(h, rc, errorBuffer_, ex);
    } else {
      course.failed(err);
    }
    // Back to a fresh handle, which keeps its connections but no pointer
    // into `ex`. libcurl also counts its silent resends on the handle, for
    // the handle's whole life: after five in all, spread over any number of
    // fetches, it would fail the next one that needs a resend.
    resetHandle(h);
    if (pause) {
      std::this_thread::sleep_for(*pause);
    }
  }
  return course.takeResult();
}
