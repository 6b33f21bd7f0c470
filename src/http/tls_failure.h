#ifndef BOOKLIST_SRC_HTTP_TLS_FAILURE_H_
#define BOOKLIST_SRC_HTTP_TLS_FAILURE_H_

// Watches the TLS handshake of a new connection and words a failed
// certificate check for the user: "x509: certificate signed by unknown
// authority", "... has expired or is not yet valid", or "x509: certificate
// is valid for a.example, b.example, not c.example".
//
// The watching hooks into the SSL_CTX that libcurl's OpenSSL backend hands
// out, so it needs that backend, built on the OpenSSL this program is built
// against; tlsBackendError tells whether libcurl has it.

#include <openssl/ssl.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct TlsObservation {
  bool handshakeDone = false;
  int firstError = 0;  // the first X509_V_ERR_* of the chain check; 0 for none
  bool sawLeaf = false;
  std::vector<std::string> leafDnsNames;  // subjectAltName DNS entries
  std::vector<std::string> leafIps;       // subjectAltName IP entries, as text
};

// Records into `*obs` what the handshakes of connections made from `ctx`
// show, until the first handshake completes. The verification mode of `ctx`
// stays as it is; `*obs` must live until that handshake ends or fails.
// Returns false, watching nothing, when OpenSSL cannot attach `obs`.
bool watchTls(SSL_CTX* ctx, TlsObservation* obs);

// The cause text for a certificate that failed verification for `host`;
// `fallback` is used when the observation tells nothing.
std::string certificateFailureText(const TlsObservation& obs,
                                   const std::string& host,
                                   const std::string& fallback);

// True when the chain ends in no trusted root: "certificate signed by
// unknown authority", the failure of a site with a private CA.
bool unknownAuthority(const TlsObservation& obs);

// Success when `curlSslVersion`, the ssl_version of libcurl's version info,
// says that libcurl does TLS with OpenSSL of this program's major version
// ("OpenSSL/3.0.19"; of a libcurl built with several backends, as in
// "(GnuTLS/3.7.9) OpenSSL/3.0.19", the one not in parentheses). Else an
// error that says what libcurl has and what is needed.
Error tlsBackendError(std::string_view curlSslVersion);

#endif  // BOOKLIST_SRC_HTTP_TLS_FAILURE_H_
