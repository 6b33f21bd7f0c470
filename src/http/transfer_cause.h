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

#include "http/fetch_result.h"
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
// included, counted as libcurl counts them: every line with its line end.
// libcurl (7.88.1 as Debian 12 patches it) refuses all the heads of a
// response past this figure itself, a proxy's answer to CONNECT counted in;
// the fetcher's own count stops at the same figure without that answer, so
// it never refuses a head that libcurl takes, and both refusals read the
// same.
constexpr size_t MaxHeadBytes = size_t{300} << 10;
// libcurl refuses a single head line of this length or more, its line end
// included, as if its memory had run out.
constexpr size_t MaxHeadLineBytes = CURL_MAX_HTTP_HEADER;
// Over HTTP/2 libcurl writes the heads of a response out as lines into a
// buffer of its own, and refuses heads that fill it: of 128 KiB or more.
constexpr size_t MaxHttp2HeadBytes = size_t{128} << 10;

// "response head larger than 300 KiB": the cause of heads over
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
  // CURLINFO_HEADER_SIZE: libcurl's count of head bytes, the line that it
  // refused for going over MaxHeadBytes included.
  long headBytes = 0;
  bool requestSent = false;  // the request went out
  bool anyByte = false;      // a byte of a response arrived
  bool finalHead = false;    // the final response's head was complete
  TlsObservation tls;        // what the last TLS handshake showed
  std::string scheme;        // of the address requested: "http", "https"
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
  FailureKind kind = FailureKind::kOther;
  SchemeSign schemeSign = SchemeSign::kNone;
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
