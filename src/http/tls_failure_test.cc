/*
 * Checks the wording of certificate failures and the choice of TLS backend without any handshake.
 * Observations are filled in by hand and version strings are spelled out, so the tests reach the
 * functions that make the text and not the OpenSSL callbacks that record. Both tables name the
 * case at hand through SCOPED_TRACE.
 */
#include "http/tls_failure.h"

#include <gtest/gtest.h>
#include <openssl/opensslv.h>
#include <openssl/x509_vfy.h>

#include <string>

namespace {

TEST(TlsFailureTest, WordsEachCertificateFailure) {
  TlsObservation leaf;
  leaf.sawLeaf = true;
  leaf.leafDnsNames = {"books.example", "www.books.example"};
  leaf.leafIps = {"127.0.0.2"};
  // Copies the shared leaf and changes its error alone. The names stay in place for every code, so
  // the expired case also shows that a chain error wins over the list of names.
  auto with = [&](int error) {
    TlsObservation obs = leaf;
    obs.firstError = error;
    return obs;
  };
  struct Case {
    const char* name;
    TlsObservation obs;
    const char* host;
    std::string want;
  };
  const Case cases[] = {
      {"self-signed", with(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
       "books.example", "x509: certificate signed by unknown authority"},
      {"self-signed in chain", with(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN),
       "books.example", "x509: certificate signed by unknown authority"},
      {"unknown issuer", with(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
       "books.example", "x509: certificate signed by unknown authority"},
      {"expired", with(X509_V_ERR_CERT_HAS_EXPIRED), "books.example",
       "x509: certificate has expired or is not yet valid"},
      {"not yet valid", with(X509_V_ERR_CERT_NOT_YET_VALID), "books.example",
       "x509: certificate has expired or is not yet valid"},
      // A trusted chain that libcurl still refused: the name did not fit.
      {"wrong name", with(0), "cdn.example",
       "x509: certificate is valid for books.example, www.books.example, not "
       "cdn.example"},
      {"wrong address", with(0), "127.0.0.1",
       "x509: certificate is valid for 127.0.0.2, not 127.0.0.1"},
      {"other failure", with(X509_V_ERR_CERT_REVOKED), "books.example",
       "x509: certificate revoked"},
      {"nothing seen", TlsObservation(), "books.example",
       "the library's own words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(certificateFailureText(c.obs, c.host, "the library's own words"),
              c.want);
  }
}

// firstError stays 0 here, so the text hangs on sawLeaf: without it the fallback would be returned
// before the names are looked at.
TEST(TlsFailureTest, LeafWithoutNamesSaysSo) {
  TlsObservation obs;
  obs.sawLeaf = true;
  EXPECT_EQ(certificateFailureText(obs, "books.example", ""),
            "x509: certificate is not valid for any names, not books.example");
}

// The certificate texts and the handshake clock read OpenSSL's own SSL_CTX:
// any other TLS library under libcurl must be refused at start.
TEST(TlsFailureTest, OnlyLibcurlOnThisOpenSslIsAccepted) {
  // Taken from the headers the test is built with, so the table fits whichever major version that
  // is; with 3, other is 4.
  const std::string major = std::to_string(OPENSSL_VERSION_MAJOR);
  const std::string other = std::to_string(OPENSSL_VERSION_MAJOR + 1);
  const std::string needed =
      "booklist needs libcurl with its OpenSSL backend "
      "on OpenSSL " +
      major;
  struct Case {
    std::string sslVersion;
    std::string want;  // "" for accepted
  };
  // An OpenSSL in parentheses is present but not in use, so that case is refused under the other
  // backend's name.
  const Case cases[] = {
      {"OpenSSL/" + major + ".0.19", ""},
      {"OpenSSL/" + major + ".1.0 (GnuTLS/3.7.9)", ""},
      {"(GnuTLS/3.7.9) OpenSSL/" + major + ".0.19", ""},
      {"GnuTLS/3.7.9", "libcurl does TLS with GnuTLS/3.7.9; " + needed},
      {"NSS/3.87", "libcurl does TLS with NSS/3.87; " + needed},
      {"(OpenSSL/" + major + ".0.19) GnuTLS/3.7.9",
       "libcurl does TLS with GnuTLS/3.7.9; " + needed},
      {"OpenSSL/" + other + ".0.1",
       "libcurl does TLS with OpenSSL/" + other + ".0.1; " + needed},
      // Not a version of its own: "OpenSSL/30.0" is no "OpenSSL/3.x".
      {"OpenSSL/" + major + "0.0",
       "libcurl does TLS with OpenSSL/" + major + "0.0; " + needed},
      {"LibreSSL/3.8.2", "libcurl does TLS with LibreSSL/3.8.2; " + needed},
      {"BoringSSL", "libcurl does TLS with BoringSSL; " + needed},
      {"", "libcurl was built without TLS; " + needed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sslVersion);
    EXPECT_EQ(tlsBackendError(c.sslVersion).text(), c.want);
  }
}

}  // namespace
