/*
 * Checks the wording of certificate failures by passing hand-built TlsObservation values to
 * certificateFailureText, so no handshake takes part. One test runs a table of errors and hosts,
 * the other a leaf without names.
 */
#include "tls_failure.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

namespace {

TEST(TlsFailureTest, WordsEachCertificateFailure) {
  TlsObservation leaf;
  leaf.sawLeaf = true;
  leaf.leafDnsNames = {"books.example", "www.books.example"};
  leaf.leafIps = {"127.0.0.2"};
  auto with = [&](int error) {
    // Works on a copy, so setting the error for one row leaves `leaf` unchanged for the next.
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
    // EXPECT_EQ carries on after a mismatch, so the trace tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(certificateFailureText(c.obs, c.host, "the library's own words"),
              c.want);
  }
}

TEST(TlsFailureTest, LeafWithoutNamesSaysSo) {
  TlsObservation obs;
  // With firstError still 0, sawLeaf alone separates this from the "nothing seen" row, which
  // expects the fallback.
  obs.sawLeaf = true;
  EXPECT_EQ(certificateFailureText(obs, "books.example", ""),
            "x509: certificate is not valid for any names, not books.example");
}

}  // namespace
