#ifndef BOOKLIST_SRC_HTTP_FETCH_COURSE_H_
#define BOOKLIST_SRC_HTTP_FETCH_COURSE_H_

// One fetch's course through its requests, written once for both clients:
// the redirect loop (at most ten requests, the Referer rules, a proxy
// chosen anew for every address) and the rule for a request the server did
// not take (sent again after growing pauses, three attempts in all). The
// blocking client and the event-driven one drive it alike: each runs the
// transfer of request() its own way, then asks what comes next.
//
//   FetchCourse course(env, url);
//   while (!course.ended()) {
//     ... set up course.request() on `h` and run its transfer to `rc` ...
//     std::optional<milliseconds> pause = course.transferEnded(h, rc, eb, ex);
//     ... before the next send, wait out `pause` if there is one ...
//   }
//   FetchResult got = course.takeResult();

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "http/exchange.h"
#include "http/fetch_result.h"
#include "http/transfer_cause.h"
#include "net/proxy_choice.h"

class FetchCourse {
 public:
  // Plans the first request of a fetch of `url` through the proxy that
  // `env` chooses; an address that cannot be requested ends the fetch at
  // once. `env` must outlive the course.
  FetchCourse(const ProxyEnv& env, std::string url);

  // The fetch has its result.
  bool ended() const { return result_.has_value(); }
  // The request to send next; only while the fetch has not ended.
  const Request& request() const { return request_; }

  // The transfer of request() on `h` ended with `rc` (libcurl's message in
  // `errorBuffer`, what it saw in `ex`): the fetch ends, follows a
  // redirect (request() is the next one), or sends request() again after
  // the pause returned.
  std::optional<std::chrono::milliseconds> transferEnded(
      CURL* h, CURLcode rc, const char* errorBuffer, Exchange& ex);

  // request() could not be set up or started: the fetch ends with `err`.
  void failed(const Error& err);

  // The fetch's result, once it has ended.
  FetchResult takeResult() { return std::move(*result_); }

 private:
  const ProxyEnv& env_;
  Request request_;
  int attempt_ = 1;  // of request_, counting sends the server did not take
  std::optional<FetchResult> result_;
};

// A request that failed before its response began: no body, and the
// address it was sent to with the cause.
FetchResult requestFailed(std::string_view address, const TransferCause& cause);

#endif  // BOOKLIST_SRC_HTTP_FETCH_COURSE_H_
