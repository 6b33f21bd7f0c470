#ifndef BOOKLIST_SRC_HTTP_CURL_CHECKED_H_
#define BOOKLIST_SRC_HTTP_CURL_CHECKED_H_

// libcurl's easy interface with an owner for every handle and every result
// looked at: a refused option, a header list that cannot be built or an
// unreadable piece of transfer information becomes an Error that names it.
//
//   CurlEasy easy(curl_easy_init());
//   CurlOptions options(easy.get());
//   options.set(CURLOPT_NOSIGNAL, 1L);
//   options.set(CURLOPT_USERAGENT, "booklist/1.0.0");
//   if (!options.err().ok()) { ... "set CURLOPT_USERAGENT: <reason>" ... }

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

struct CurlEasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

struct CurlShareCleanup {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
using CurlShare = std::unique_ptr<CURLSH, CurlShareCleanup>;

// "set CURLOPT_<name>: <libcurl's text for rc>".
Error optionError(CURLoption option, CURLcode rc);

// Sets options on one easy handle and keeps the first refusal; once an
// option is refused, the later ones are not tried. `h` must outlive this.
class CurlOptions {
 public:
  explicit CurlOptions(CURL* h) : h_(h) {}

  // `value` is what libcurl reads for `option`: a long (so never an int,
  // which its variable argument list would misread), a pointer, a function
  // or nullptr.
  template <typename T>
  void set(CURLoption option, T value) {
    static_assert(std::is_same_v<T, long> || std::is_pointer_v<T> ||
                      std::is_null_pointer_v<T>,
                  "libcurl options take a long, a pointer or a function");
    if (!err_.ok()) {
      return;
    }
    CURLcode rc = curl_easy_setopt(h_, option, value);
    if (rc != CURLE_OK) {
      err_ = optionError(option, rc);
    }
  }

  // Success, or the first refusal.
  const Error& err() const { return err_; }

 private:
  CURL* h_;
  Error err_;
};

struct HeaderListResult {
  CurlSlist list;
  Error err;
};

// A libcurl header list holding copies of `fields`, in order; on failure
// no list and "build the request head: out of memory".
HeaderListResult headerList(const std::vector<std::string>& fields);

// Reads a long of transfer information from `h` into `*value`; on failure
// "read <name>: <libcurl's text>", `name` being the CURLINFO_ constant's.
Error infoLong(CURL* h, CURLINFO info, std::string_view name, long* value);

#endif  // BOOKLIST_SRC_HTTP_CURL_CHECKED_H_
