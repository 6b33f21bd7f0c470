#ifndef BOOKLIST_SRC_TLS_FAILURE_H_
#define BOOKLIST_SRC_TLS_FAILURE_H_

// Watches the TLS handshake of a new connection and words a failed
// certificate check for the user: "x509: certificate signed by unknown
// authority", "... has expired or is not yet valid", or "x509: certificate
// is valid for a.example, b.example, not c.example".

#include <openssl/ssl.h>

#include <string>
#include <vector>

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
void watchTls(SSL_CTX* ctx, TlsObservation* obs);

// The cause text for a certificate that failed verification for `host`;
// `fallback` is used when the observation tells nothing.
std::string certificateFailureText(const TlsObservation& obs,
                                   const std::string& host,
                                   const std::string& fallback);

#endif  // BOOKLIST_SRC_TLS_FAILURE_H_
