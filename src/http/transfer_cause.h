#ifndef BOOKLIST_SRC_HTTP_TRANSFER_CAUSE_H_
#define BOOKLIST_SRC_HTTP_TRANSFER_CAUSE_H_

// The cause of a failed transfer as the user reads it, and whether the
// failure is worth another try. Decided from libcurl's result code, the
// system error, the proxy's answer to CONNECT and OpenSSL's codes; libcurl's
// wording decides only where none of these tells the cases apart.
//
//   TransferFailure failure;
//   failure.code = CURLE_GOT_NOTHING;
//   TransferCause cause = causeOf(failure);  // {"EOF", transient}
//
// Nothing here talks to the network.

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "http/tls_failure.h"

// The fetcher's own reasons for ending a transfer early.
enum class StopReason {
  None,
  ConnectTimeout,       // no connection within the connect limit
  TlsHandshakeTimeout,  // a TLS handshake over its own limit
  Stall,                // nothing from the server within the stall limit
  HeadTimeout,          // the final response head late, though bytes came
  TooSlow,              // a body slower than the speed floor
  TooLarge,             // a response head or body over its size limit
  BadContent,           // a body that does not decode
  BadHead,              // a Content-Length that cannot frame the body
};

// The most bytes of response head that one request takes, interim heads
// included. libcurl refuses a single head line of this length itself, as if
// its memory had run out, and all the heads of a response past 300 KiB; at
// this figure the fetcher's own count ends a head long before the latter,
// and both refusals read the same.
constexpr size_t MaxHeadBytes = size_t{100} << 10;
static_assert(MaxHeadBytes == CURL_MAX_HTTP_HEADER,
              "the cause of a head too long names libcurl's line limit");

// "response head larger than 100 KiB": the cause of a head over
// MaxHeadBytes.
std::string headTooLargeText();

// What a failed transfer left behind.
struct TransferFailure {
  // curl_easy_perform's result; CURLE_OK for a response whose head broke
  // off, which libcurl takes for a whole response without a body.
  CURLcode code = CURLE_OK;
  StopReason stop = StopReason::None;
  std::string stopText;  // the fetcher's words for `stop`
  long osErrno = 0;      // CURLINFO_OS_ERRNO
  long connectCode = 0;  // CURLINFO_HTTP_CONNECTCODE: 0 before any answer
  // libcurl's message: its error buffer, else curl_easy_strerror(code).
  std::string detail;
  bool requestSent = false;  // the request went out
  bool anyByte = false;      // a byte of a response arrived
  bool finalHead = false;    // the final response's head was complete
  TlsObservation tls;        // what the last TLS handshake showed
  std::string host;          // the host of the address requested
  // The proxy as the user may see it ("https://127.0.0.1:3128"), "" when
  // the request went direct.
  std::string proxy;
};

struct TransferCause {
  std::string text;
  // A failure of the moment, which another try may not meet: a timeout, a
  // connection refused, reset or closed before any answer. Certificate,
  // name resolution, proxy refusals, broken bodies and the like are not.
  bool transient = false;
  // The site's certificate chain ends in no trusted root (not a proxy's).
  bool untrustedIssuer = false;
};

TransferCause causeOf(const TransferFailure& failure);

// OpenSSL's codes for a failed TLS operation. libcurl passes them on only
// inside its message, as ERR_error_string writes them: "OpenSSL/3.0.19:
// error:0A00010B:SSL routines::wrong version number" (the packed error),
// "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to h:443" (the
// result of SSL_get_error).
struct OpenSslCodes {
  unsigned long error = 0;  // 0 when the message holds none
  int result = 0;           // SSL_ERROR_NONE when the message names none
};

OpenSslCodes openSslCodesIn(std::string_view detail);

#endif  // BOOKLIST_SRC_HTTP_TRANSFER_CAUSE_H_
