#ifndef BOOKLIST_SRC_HTTP_EXCHANGE_H_
#define BOOKLIST_SRC_HTTP_EXCHANGE_H_

// One HTTP exchange, the part both clients share: a request's set-up on a
// libcurl handle, and what libcurl's callbacks see of its answer (heads,
// body, gzip, limits on time, size and pace).
//
//   Exchange ex(config.settings.limits);
//   Error err = setUpRequest(h, errorBuffer, config, request, ex);
//   ... curl_easy_perform(h), or the multi interface ...
//   // then FetchCourse reads the transfer (fetch_course.h)

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/curl_checked.h"
#include "http/fetch_result.h"
#include "http/fetch_settings.h"
#include "http/gzip_decoder.h"
#include "http/speed_floor.h"
#include "http/tls_failure.h"
#include "http/transfer_cause.h"
#include "net/proxy_choice.h"

namespace exchange_detail {
using Clock = std::chrono::steady_clock;
}  // namespace exchange_detail

// One request of a fetch.
struct Request {
  std::string url;      // as the fetch knows it, user information and all
  std::string referer;  // "" for none
  int number = 1;       // 1 for the fetch's first request, 2 after a redirect
  std::string host;     // the host of `url`
  ProxyChoice proxy;
};

// What one transfer of a request saw, filled in by libcurl's callbacks. It
// must stay in place from the set-up of its transfer to the transfer's end.
struct Exchange {
  explicit Exchange(const FetchLimits& l) : limits(l) {}

  const FetchLimits limits;
  CurlSlist headers;  // the request's header fields, which libcurl reads

  // The head of the current response; reset by every status line, so the
  // interim 1xx heads are forgotten.
  long status = 0;
  std::optional<std::string> location;  // the raw value, as received
  std::string contentEncoding;          // the last field's value
  std::string codings;  // the values of every field, joined by ", "
  std::string retryAfter;
  std::optional<uint64_t> contentLength;
  size_t headBytes = 0;    // of every head of the response, interim ones too
  bool finalHead = false;  // the final response's head is complete
  bool anyByte = false;    // any byte of a response arrived
  int sends = 0;  // times libcurl sent the request, on a connection it had
  bool notTaken = false;  // stopped before a send beyond the allowed ones

  // Body handling, decided when the final head is complete.
  bool dropBody = false;  // a redirect that will be followed
  size_t droppedBytes = 0;
  std::unique_ptr<GzipDecoder> gzip;  // its zlib stream must not move
  std::string body;
  // The parallel client's allowance for the body: past it the transfer
  // pauses, keeping the input it read but did not decode in `heldBack`.
  size_t holdLimit = SIZE_MAX;
  std::string heldBack;
  bool paused = false;

  // Our own reason for ending the transfer early, in our words.
  StopReason stop = StopReason::None;
  std::string stopText;

  // Clocks for the stall, head and TLS handshake limits, and the body's
  // pace, measured from the end of the final head.
  exchange_detail::Clock::time_point lastByte;
  std::optional<exchange_detail::Clock::time_point> tlsStart;
  exchange_detail::Clock::time_point start;
  std::optional<exchange_detail::Clock::time_point>
      sent;  // the latest send of the request
  std::optional<SpeedFloor> bodyPace;

  TlsObservation tls;
};

// What every request of a client shares.
struct ClientConfig {
  FetchSettings settings;
  // The trusted roots that SSL_CERT_FILE and SSL_CERT_DIR name, if any.
  std::string caFile;
  std::string caDir;
  // The cookies of settings.cookies, and those the site sets, for both
  // clients; null without a cookie file.
  CurlShare cookies;
};

// Loads the cookies of `text`, a cookie file in the Netscape format, into
// the share `cookies`, where each request finds them; `*loaded` is the
// number of cookies the share then holds that have not expired.
Error loadCookies(CURLSH* cookies, std::string_view text, size_t* loaded);

// Puts on `h`, a handle fresh from curl_easy_init or resetHandle,
// everything the transfer of `request` needs. libcurl writes its messages
// to `errorBuffer` (CURL_ERROR_SIZE bytes) for as long as `h` lives; `ex`
// receives what comes back and must stay in place until the transfer ends.
Error setUpRequest(CURL* h, char* errorBuffer, const ClientConfig& config,
                   const Request& request, Exchange& ex);

// Takes `h` back to a fresh handle that keeps its connections. It also
// frees the cookie engine's list of files, which libcurl 7.88's own reset
// drops without freeing.
void resetHandle(CURL* h);

// Decodes `in` into the body of `ex` as far as its allowance lets: the
// bytes of `in` taken, or none when the transfer must stop (its stop set).
std::optional<size_t> takeBody(Exchange* ex, std::string_view in);

// The body of a response that arrived whole, its gzip stream checked to
// its end.
FetchResult finishBody(Exchange& ex);

// Whether `status` is a redirect: 301, 302, 303, 307 or 308.
bool isRedirect(long status);

// "60 s", or "1500 ms" for a limit that is not whole seconds.
std::string durationText(std::chrono::milliseconds d);

#endif  // BOOKLIST_SRC_HTTP_EXCHANGE_H_
