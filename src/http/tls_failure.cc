/*
 * Turns a failed certificate check into words for the user, from what was seen during the
 * handshake. watchTls hangs a TlsObservation on the SSL_CTX, where two OpenSSL callbacks find it:
 * one notes the leaf's names and the first chain error, the other marks completion and detaches
 * the record. The wording is worked out later from that record alone. A separate check refuses a
 * libcurl whose TLS library does not match the one used here.
 */
#include "http/tls_failure.h"

#include <arpa/inet.h>
#include <openssl/opensslv.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "net/ip_address.h"

namespace {

struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// Null once onInfo has detached the observation, so both callbacks test the result before writing.
TlsObservation* observationOf(const SSL* ssl) {
  return static_cast<TlsObservation*>(
      SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

void recordLeafNames(X509* cert, TlsObservation* obs) {
  obs->sawLeaf = true;
  // OpenSSL may call back more than once for the leaf, as when it reports an error and goes on;
  // emptying the lists keeps names from doubling.
  obs->leafDnsNames.clear();
  obs->leafIps.clear();
  std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
      static_cast<GENERAL_NAMES*>(
          X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) {
    return;
  }
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      obs->leafDnsNames.emplace_back(
          reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
          static_cast<size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      int len = ASN1_STRING_length(ip);
      // Four bytes make an IPv4 address and sixteen an IPv6 one; an entry of another length is
      // left out.
      int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : 0;
      if (family != 0 &&
          inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text)) {
        obs->leafIps.emplace_back(text);
      }
    }
  }
}

int onVerify(int preverifyOk, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TlsObservation* obs = ssl != nullptr ? observationOf(ssl) : nullptr;
  if (obs != nullptr) {
    // Depth 0 is the server's own certificate; higher depths are its issuers, whose names play no
    // part in the text.
    if (X509_STORE_CTX_get_error_depth(store) == 0) {
      if (X509* leaf = X509_STORE_CTX_get_current_cert(store)) {
        recordLeafNames(leaf, obs);
      }
    }
    // Later errors do not replace the first, which decides the wording.
    if (!preverifyOk && obs->firstError == 0) {
      obs->firstError = X509_STORE_CTX_get_error(store);
    }
  }
  return preverifyOk;  // the decision stays the library's
}

// OpenSSL reports many handshake steps here; only completion counts.
void onInfo(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) {
    return;
  }
  if (TlsObservation* obs = observationOf(ssl)) {
    obs->handshakeDone = true;
    // Later events of this connection outlive the request that watched it.
    SSL_CTX_set_app_data(SSL_get_SSL_CTX(ssl), nullptr);
  }
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) {
      out += ", ";
    }
    out += n;
  }
  return out;
}

}  // namespace

bool watchTls(SSL_CTX* ctx, TlsObservation* obs) {
  *obs = TlsObservation();
  if (SSL_CTX_set_app_data(ctx, obs) != 1) {
    return false;
  }
  // OpenSSL sets mode and callback in one call, so the current mode is passed back to change the
  // callback alone.
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), onVerify);
  SSL_CTX_set_info_callback(ctx, onInfo);
  return true;
}

// Codes outside the list, 0 for no error included, give false.
bool unknownAuthority(const TlsObservation& obs) {
  switch (obs.firstError) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
  }
  return false;
}

std::string certificateFailureText(const TlsObservation& obs,
                                   const std::string& host,
                                   const std::string& fallback) {
  if (unknownAuthority(obs)) {
    return "x509: certificate signed by unknown authority";
  }
  switch (obs.firstError) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "x509: certificate has expired or is not yet valid";
    // No chain error, or a mismatch of the name: these go on to the text that lists the leaf's
    // names.
    case 0:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      break;
    default:
      return std::string("x509: ") +
             X509_verify_cert_error_string(obs.firstError);
  }
  // Without a recorded leaf there are no names to list, so the caller's words stand in.
  if (!obs.sawLeaf) {
    return fallback;
  }
  // The chain was trusted, so the name did not fit.
  const std::vector<std::string>& names =
      parseIpAddress(host).has_value() ? obs.leafIps : obs.leafDnsNames;
  if (names.empty()) {
    return "x509: certificate is not valid for any names, not " + host;
  }
  return "x509: certificate is valid for " + joined(names) + ", not " + host;
}

Error tlsBackendError(std::string_view curlSslVersion) {
  // The backend in use is the first word not in parentheses.
  std::string_view rest = curlSslVersion;
  std::string_view inUse;
  // For "(GnuTLS/3.7.9) OpenSSL/3.0.19" the first word is passed over for its parenthesis and the
  // second is taken, which ends the loop. Doubled spaces yield empty words, which are skipped too.
  while (!rest.empty() && inUse.empty()) {
    size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view()
                                         : rest.substr(end + 1);
    if (!word.empty() && word.front() != '(') {
      inUse = word;
    }
  }
  const std::string needed = "libcurl with its OpenSSL backend on OpenSSL " +
                             std::to_string(OPENSSL_VERSION_MAJOR);
  if (inUse.empty()) {
    return Error("libcurl was built without TLS; booklist needs " + needed);
  }
  // Another major version, or another library behind the same backend
  // (LibreSSL, BoringSSL), hands out an SSL_CTX this program cannot read.
  const std::string want =
      "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
  // The minor version is free: built against major 3, both 3.0.19 and 3.1.0 pass.
  if (!inUse.starts_with(want)) {
    return Error("libcurl does TLS with " + std::string(inUse) +
                 "; booklist needs " + needed);
  }
  return Error();
}
