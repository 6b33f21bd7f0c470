/*
 * Has a throwaway libcurl handle connect to the server and stop after the handshake; the result
 * code alone is the answer.
 */
#include "http/tls_probe.h"

#include "http/curl_checked.h"

bool speaksTls(const std::string& host, int port,
               std::chrono::milliseconds limit) {
  CurlEasy h(curl_easy_init());
  if (!h) {
    return false;
  }
  // A colon marks an IPv6 address, which a URL needs in brackets: ::1 becomes [::1].
  const bool ipv6 = host.find(':') != std::string::npos;
  const std::string url = "https://" + (ipv6 ? "[" + host + "]" : host) + ":" +
                          std::to_string(port) + "/";
  CurlOptions o(h.get());
  o.set(CURLOPT_URL, url.c_str());
  o.set(CURLOPT_CONNECT_ONLY, 1L);  // the handshake, no request
  o.set(CURLOPT_PROXY, "");         // direct, whatever the environment says
  // The question is only whether TLS is spoken, so a self-signed certificate counts as well.
  o.set(CURLOPT_SSL_VERIFYPEER, 0L);
  o.set(CURLOPT_SSL_VERIFYHOST, 0L);
  o.set(CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  o.set(CURLOPT_NOSIGNAL, 1L);
  if (!o.err().ok()) {
    return false;
  }
  return curl_easy_perform(h.get()) == CURLE_OK;
}
