#ifndef BOOKLIST_SRC_HTTP_FETCH_RESULT_H_
#define BOOKLIST_SRC_HTTP_FETCH_RESULT_H_

// What one fetch of a page gives back, whichever client made it.

#include <string>

#include "base/error.h"

// What kind of failure a fetch met, as a script that runs the program tells
// failures apart (its exit status).
enum class FailureKind {
  kOther,        // none of those below: a body that does not decode, a head
                 // that cannot be read, a redirect that cannot be followed
  kNetwork,      // a name not resolved, a connection refused, reset, broken
                 // off or timed out, a proxy that failed or refused, a TLS
                 // handshake that failed for another reason than the below
  kTlsVerify,    // the certificate of the site (or its proxy) failed its check
  kRefused,      // the site answered 401 or 403
  kErrorStatus,  // the site answered another status of 400 or above
};

// The kind of failure of a response with `status`, 400 or above.
inline FailureKind statusFailureKind(long status) {
  return status == 401 || status == 403 ? FailureKind::kRefused
                                        : FailureKind::kErrorStatus;
}

// What a failed fetch shows of a server that speaks the other scheme.
enum class SchemeSign {
  kNone,
  // An https request met an answer that is no TLS (OpenSSL: "wrong version
  // number"), as an HTTP server's answer to a ClientHello is.
  kPlainAnswerToTls,
  // An http request, sent direct, that the server closed without a byte of
  // an answer: a TLS server does so, and so does one that is busy.
  kSilenceToPlain,
};

struct FetchResult {
  // The body of the final response, whatever its status code; what arrived
  // of it when it broke off; empty when the request failed.
  std::string body;
  // A failed request gives "Get <address>: <cause>"; a body that breaks off
  // or does not decode gives the cause alone.
  Error err;
  // The status code of the last complete response head: the final
  // response's, or that of a redirect that could not be followed. 0 when
  // none arrived.
  long status = 0;
  // The raw Retry-After value of that response; "" when it has none.
  std::string retryAfter{};
  // The Content-Encoding of the final response, as sent, when its body
  // comes back still encoded: a coding other than gzip, or gzip twice over,
  // which the fetcher passes on undecoded. "" for a body without a coding
  // or one decoded.
  std::string undecodedCoding{};
  // The failure is worth another try: a connect timeout, a stall, a
  // response head late or a body below the speed floor, a TLS handshake
  // over its limit, a connection refused, a connection reset, a
  // connection closed before any byte of a response ("EOF"), a request the
  // server did not take over HTTP/2. Not transient: certificate failures,
  // name resolution failures, a redirect loop or a bad Location, a broken
  // or undecodable body, a head or body too large, a Content-Length that
  // cannot be read, a malformed head, a proxy's refusal. Always false
  // on success; statuses are for the caller to judge.
  bool transient = false;
  // The failure is the site's certificate chain, which ends in no trusted
  // root: a site with a private CA, whose certificate --cacert can name.
  bool untrustedIssuer = false;
  // The kind of `err`, when there is one.
  FailureKind failureKind = FailureKind::kOther;
  // Only of the address asked for, not of one a redirect named.
  SchemeSign schemeSign = SchemeSign::kNone;
};

#endif  // BOOKLIST_SRC_HTTP_FETCH_RESULT_H_
