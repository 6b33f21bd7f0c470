/*
 * Builds the version text from macros fixed at compile time and from calls that ask libcurl,
 * OpenSSL and zlib for their versions at run time.
 */
#include "cli/version_info.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include "build_config.h"

std::string versionText() {
  std::string text = "booklist " BOOKLIST_VERSION "\n";
  text += "built-in site root: " BOOKLIST_SITE_ROOT "\n";
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  text += "libcurl ";
  text += curl->version;
  // Null when libcurl has no TLS support; appending a null pointer to a string is undefined.
  if (curl->ssl_version != nullptr) {
    text += std::string(" (") + curl->ssl_version;
    if (curl->nghttp2_version != nullptr) {
      text += std::string(", nghttp2/") + curl->nghttp2_version;
    }
    text += ")";
  }
  text += "\n";
  text += OpenSSL_version(OPENSSL_VERSION);
  text += "\n";
  // RE2 has no version call: this is the version it was built against.
  text += "RE2 " BOOKLIST_RE2_VERSION "\n";
  text += "zlib ";
  text += zlibVersion();
  text += "\n";
  return text;
}
