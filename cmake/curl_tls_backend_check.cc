// Run when the build is configured: succeeds when the libcurl found does
// TLS with its OpenSSL backend on the OpenSSL found, which the handshake
// clock and the certificate texts need; else prints why not.

#include <curl/curl.h>

#include <cstdio>

#include "http/tls_failure.h"

int main() {
  curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::printf("libcurl cannot start\n");
    return 1;
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  Error err = tlsBackendError(
      info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "");
  curl_global_cleanup();
  if (!err.ok()) {
    std::printf("%s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
