/*
 * Feeds hand-built TransferFailure records to causeOf and libcurl messages to openSslCodesIn, and
 * compares the results with tables of expected values. failure() and stopped() build a record, and
 * small functions such as through() and midBody() return closures that adjust it, so a row names
 * little more than what sets it apart. The message constants are shared between rows, so that the
 * same words are judged under different proxies, error numbers and stages of the transfer.
 */
#include "http/transfer_cause.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

// An https proxy has a TLS handshake of its own and a plain one has none. With no answer to
// CONNECT yet, a handshake failure is therefore the proxy's with this address, but the site's with
// the next one.
constexpr char HttpsProxy[] = "https://127.0.0.1:3128";
constexpr char HttpProxy[] = "http://127.0.0.1:3128";

// A failure of a request to books.example, changed by `edit`.
TransferFailure failure(CURLcode code, const std::string& detail,
                        const std::function<void(TransferFailure&)>& edit) {
  // The defaults mean no proxy, no CONNECT answer, errno 0 and nothing sent or received, so a row
  // without an edit stands for a failure before any byte arrived.
  TransferFailure f;
  f.code = code;
  f.detail = detail;
  f.host = "books.example";
  // Rows without changes pass nullptr, which makes an empty std::function; calling that would
  // throw std::bad_function_call.
  if (edit) {
    edit(f);
  }
  return f;
}

// A transfer that the fetcher ended itself. libcurl then reports only an aborted callback, so the
// expected words come from `text`.
TransferFailure stopped(StopReason stop, const std::string& text,
                        const std::function<void(TransferFailure&)>& edit) {
  TransferFailure f =
      failure(CURLE_ABORTED_BY_CALLBACK, "Callback aborted", edit);
  // Set after the edit has run, so a closure cannot replace the reason or its words.
  f.stop = stop;
  f.stopText = text;
  return f;
}

auto through(const char* proxy, long connectCode = 0) {
  return [=](TransferFailure& f) {
    f.proxy = proxy;
    f.connectCode = connectCode;
  };
}
// With anyByte false a reset is expected to read "EOF"; with true the same reset reads "read:
// connection reset by peer".
auto withErrno(long osErrno, bool anyByte = false) {
  return [=](TransferFailure& f) {
    f.osErrno = osErrno;
    // A byte received counts here as a complete final head too, so true places the failure in the
    // body.
    f.anyByte = f.finalHead = anyByte;
  };
}
// A transfer cut in its body, with errno left at 0. TlsEof shows the difference it makes: without
// this edit it reads "EOF" and is transient, with it libcurl's words stay and no other try is
// advised.
auto midBody() {
  return [](TransferFailure& f) {
    f.requestSent = f.anyByte = f.finalHead = true;
  };
}
// The request went out, and `lines` of a head came back.
auto inHead(bool lines) {
  return [=](TransferFailure& f) {
    f.requestSent = true;
    // finalHead stays false either way, unlike in midBody(). Both settings must turn
    // CURLE_OUT_OF_MEMORY into the 100 KiB text, since the overlong line may be the first of the
    // head or a later one.
    f.anyByte = lines;
  };
}
// The request went out, and libcurl counted `bytes` of head.
auto headOf(long bytes) {
  return [=](TransferFailure& f) {
    f.requestSent = f.anyByte = true;
    // Measured against MaxHeadBytes, 300 << 10 = 307200: a count of 307201 is over the limit,
    // 307200 is not.
    f.headBytes = bytes;
  };
}
// Adds what the handshake showed of the certificate. A firstError of 0 is X509_V_OK: the chain
// passed, which leaves the name as the thing at fault.
auto withLeaf(int firstError, const std::string& proxy = "",
              long connectCode = 0) {
  return [=](TransferFailure& f) {
    f.tls.firstError = firstError;
    f.tls.sawLeaf = true;
    f.tls.leafDnsNames = {"cdn.example"};
    f.tls.leafIps = {"127.0.0.2"};
    f.proxy = proxy;
    f.connectCode = connectCode;
  };
}

// Holds a packed error but no SSL_ERROR_ name. The words are kept as they stand, with a prefix
// when the handshake was the proxy's.
constexpr char WrongVersion[] =
    "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number";
// The reverse of the one above: a result name and no packed error. It reads "EOF", unless a
// certificate error was recorded, which then takes precedence.
constexpr char Syscall[] =
    "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to "
    "books.example:443 ";
// A close without close_notify, whose meaning turns on whether an answer had begun.
constexpr char TlsEof[] =
    "OpenSSL SSL_read: error:0A000126:SSL routines::unexpected eof while "
    "reading, errno 0";
// Paired with ECONNRESET and with EPIPE in the rows, and both must read the same.
constexpr char Reset[] = "Recv failure: Connection reset by peer";
// One byte over MaxHeadBytes, the smallest count that is refused.
constexpr char TooLargeHeads[] = "Too large response headers: 307201 > 307200";
// The message does not name size as the reason. The rows take it for oversized heads while the
// final head is incomplete, and pass it on unchanged once the body has begun.
constexpr char Http2CallbackFailed[] =
    "h2_process_pending_input: nghttp2_session_mem_recv() returned -902:The "
    "user callback function failed";
// Serves the direct row as well as the proxy's: the "proxy ..." prefix comes from the record's
// proxy field, not from the address in this text.
constexpr char Refused[] =
    "Failed to connect to 127.0.0.1 port 3128 after 0 ms: Couldn't connect to "
    "server";

TEST(TransferCauseTest, WordsEachFailureAndTellsWhetherToTryAgain) {
  struct Case {
    const char* name;
    TransferFailure failure;
    std::string text;
    // A refused connection is worth another try and an unreachable network is not, though both
    // come with CURLE_COULDNT_CONNECT, so the system error has to tell them apart.
    bool transient;
    // The exit status's kind: what broke, the network, the certificate
    // check or the server's answer.
    FailureKind kind;
  };
  // Neighbouring rows often differ in one fact, to pin down what decides. Syscall is an example:
  // by itself it gives a transient "EOF" of kind kNetwork, but with a self-signed certificate
  // recorded in the proxy's tunnel it must give the unknown authority text, kTlsVerify and no
  // further try. When a rule in causeOf changes, look at the rows on both sides of it.
  const Case cases[] = {
      // The fetcher's own stops.
      {"connect limit",
       stopped(StopReason::ConnectTimeout, "connect: timed out", nullptr),
       "connect: timed out", true, FailureKind::kNetwork},
      {"stall",
       stopped(StopReason::Stall, "the server sent nothing for 60 s", nullptr),
       "the server sent nothing for 60 s", true, FailureKind::kNetwork},
      {"handshake limit",
       stopped(StopReason::TlsHandshakeTimeout, "TLS handshake timeout",
               nullptr),
       "TLS handshake timeout", true, FailureKind::kNetwork},
      {"proxy's handshake limit",
       stopped(StopReason::TlsHandshakeTimeout, "TLS handshake timeout",
               through(HttpsProxy)),
       "proxy https://127.0.0.1:3128: TLS handshake timeout", true,
       FailureKind::kNetwork},
      {"site's handshake limit in the proxy's tunnel",
       stopped(StopReason::TlsHandshakeTimeout, "TLS handshake timeout",
               through(HttpsProxy, 200)),
       "TLS handshake timeout", true, FailureKind::kNetwork},
      {"site's handshake limit behind a plain proxy",
       stopped(StopReason::TlsHandshakeTimeout, "TLS handshake timeout",
               through(HttpProxy)),
       "TLS handshake timeout", true, FailureKind::kNetwork},
      {"head late",
       stopped(StopReason::HeadTimeout,
               "the response head was not complete within 60 s", inHead(true)),
       "the response head was not complete within 60 s", true,
       FailureKind::kNetwork},
      {"body below the speed floor",
       stopped(StopReason::TooSlow,
               "the body came slower than 100 bytes/s for 60 s", midBody()),
       "the body came slower than 100 bytes/s for 60 s", true,
       FailureKind::kNetwork},
      {"bad Content-Length",
       stopped(StopReason::BadHead, "bad Content-Length \"+5\"", inHead(true)),
       "bad Content-Length \"+5\"", false, FailureKind::kOther},
      {"head too large",
       stopped(StopReason::TooLarge, "response head larger than 300 KiB",
               inHead(true)),
       "response head larger than 300 KiB", false, FailureKind::kOther},
      {"body too large",
       stopped(StopReason::TooLarge, "response body larger than 256 MiB",
               midBody()),
       "response body larger than 256 MiB", false, FailureKind::kOther},
      {"bad gzip",
       stopped(StopReason::BadContent, "gzip: invalid header", midBody()),
       "gzip: invalid header", false, FailureKind::kOther},

      // Connections that failed or closed.
      {"refused",
       failure(CURLE_COULDNT_CONNECT, Refused, withErrno(ECONNREFUSED)),
       Refused, true, FailureKind::kNetwork},
      {"refused proxy",
       failure(CURLE_COULDNT_CONNECT, Refused,
               [](TransferFailure& f) {
                 // connectCode stays 0, so the refusal is the proxy's own. A plain proxy gets the
                 // prefix here, though not for a handshake timeout, because it is the one being
                 // connected to.
                 f.osErrno = ECONNREFUSED;
                 f.proxy = HttpProxy;
               }),
       std::string("proxy http://127.0.0.1:3128: ") + Refused, true,
       FailureKind::kNetwork},
      {"unreachable",
       failure(CURLE_COULDNT_CONNECT, "Failed to connect",
               withErrno(ENETUNREACH)),
       "Failed to connect", false, FailureKind::kNetwork},
      {"libcurl's connect limit",
       failure(CURLE_OPERATION_TIMEDOUT,
               "Connection timed out after 40001 "
               "milliseconds\n",
               nullptr),
       "Connection timed out after 40001 milliseconds", true,
       FailureKind::kNetwork},
      {"no answer",
       failure(CURLE_GOT_NOTHING, "Empty reply from server", nullptr), "EOF",
       true, FailureKind::kNetwork},
      {"reset before an answer",
       failure(CURLE_RECV_ERROR, Reset, withErrno(ECONNRESET)), "EOF", true,
       FailureKind::kNetwork},
      // The close_notify written after the reset failed with EPIPE.
      {"reset before an answer, over TLS",
       failure(CURLE_RECV_ERROR, Reset, withErrno(EPIPE)), "EOF", true,
       FailureKind::kNetwork},
      {"reset in the handshake",
       failure(CURLE_SSL_CONNECT_ERROR, Reset, withErrno(ECONNRESET)), "EOF",
       true, FailureKind::kNetwork},
      {"closed in the handshake",
       failure(CURLE_SSL_CONNECT_ERROR, Syscall, nullptr), "EOF", true,
       FailureKind::kNetwork},
      {"proxy closed in its handshake",
       failure(CURLE_SSL_CONNECT_ERROR, Syscall, through(HttpsProxy)),
       "proxy https://127.0.0.1:3128: EOF", true, FailureKind::kNetwork},
      {"closed without close_notify before an answer",
       failure(CURLE_RECV_ERROR, TlsEof, nullptr), "EOF", true,
       FailureKind::kNetwork},
      {"reset mid-body",
       failure(CURLE_RECV_ERROR, Reset, withErrno(ECONNRESET, true)),
       "read: connection reset by peer", true, FailureKind::kNetwork},
      {"reset mid-body, over TLS",
       failure(CURLE_RECV_ERROR, Reset, withErrno(EPIPE, true)),
       "read: connection reset by peer", true, FailureKind::kNetwork},
      {"closed without close_notify mid-body",
       failure(CURLE_RECV_ERROR, TlsEof, midBody()), TlsEof, false,
       FailureKind::kNetwork},
      {"request unsendable",
       failure(CURLE_SEND_ERROR, "Send failure: Broken pipe", withErrno(EPIPE)),
       "Send failure: Broken pipe", true, FailureKind::kNetwork},

      // TLS that failed.
      {"wrong version", failure(CURLE_SSL_CONNECT_ERROR, WrongVersion, nullptr),
       WrongVersion, false, FailureKind::kNetwork},
      {"proxy's wrong version",
       failure(CURLE_SSL_CONNECT_ERROR, WrongVersion, through(HttpsProxy)),
       std::string("proxy https://127.0.0.1:3128: ") + WrongVersion, false,
       FailureKind::kNetwork},
      {"site's wrong version in the proxy's tunnel",
       failure(CURLE_SSL_CONNECT_ERROR, WrongVersion, through(HttpsProxy, 200)),
       WrongVersion, false, FailureKind::kNetwork},
      {"untrusted",
       failure(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem",
               withLeaf(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)),
       "x509: certificate signed by unknown authority", false,
       FailureKind::kTlsVerify},
      {"site's name",
       failure(CURLE_PEER_FAILED_VERIFICATION, "no match", withLeaf(0)),
       "x509: certificate is valid for cdn.example, not books.example", false,
       FailureKind::kTlsVerify},
      {"proxy's name checked against the proxy",
       failure(CURLE_PEER_FAILED_VERIFICATION, "no match",
               withLeaf(0, HttpsProxy)),
       "x509: certificate is valid for 127.0.0.2, not 127.0.0.1", false,
       FailureKind::kTlsVerify},
      {"site's name in the proxy's tunnel",
       failure(CURLE_PEER_FAILED_VERIFICATION, "no match",
               withLeaf(0, HttpsProxy, 200)),
       "x509: certificate is valid for cdn.example, not books.example", false,
       FailureKind::kTlsVerify},
      // TLS inside the proxy's TLS reports a bad chain as a broken handshake.
      {"untrusted site in the proxy's tunnel",
       failure(
           CURLE_SSL_CONNECT_ERROR, Syscall,
           withLeaf(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, HttpsProxy, 200)),
       "x509: certificate signed by unknown authority", false,
       FailureKind::kTlsVerify},

      // Responses that broke.
      {"head broken off", failure(CURLE_OK, "", nullptr), "unexpected EOF",
       false, FailureKind::kNetwork},
      {"body broken off",
       failure(CURLE_PARTIAL_FILE,
               "transfer closed with 64000 bytes remaining to read", midBody()),
       "unexpected EOF", false, FailureKind::kNetwork},
      {"bad chunk size",
       failure(CURLE_RECV_ERROR,
               "Illegal or missing hexadecimal sequence in chunked-encoding",
               midBody()),
       "malformed chunked encoding", false, FailureKind::kOther},
      {"bad chunk end",
       failure(CURLE_RECV_ERROR, "Malformed encoding found in chunked-encoding",
               midBody()),
       "malformed chunked encoding", false, FailureKind::kOther},
      {"stream reset",
       failure(CURLE_HTTP2_STREAM,
               "HTTP/2 stream 3 was not closed cleanly: INTERNAL_ERROR (err 2)",
               midBody()),
       "HTTP/2 stream 3 was not closed cleanly: INTERNAL_ERROR (err 2)", false,
       FailureKind::kNetwork},

      // Heads that libcurl refuses itself. Formerly "Out of memory" for a
      // head line too long.
      {"head line too long",
       failure(CURLE_OUT_OF_MEMORY, "Out of memory", inHead(false)),
       "response head larger than 100 KiB", false, FailureKind::kOther},
      {"head line too long, after the status line",
       failure(CURLE_OUT_OF_MEMORY, "Out of memory", inHead(true)),
       "response head larger than 100 KiB", false, FailureKind::kOther},
      // Formerly libcurl's words for heads over its total.
      {"heads too large",
       failure(CURLE_RECV_ERROR, TooLargeHeads, headOf(307201)),
       "response head larger than 300 KiB", false, FailureKind::kOther},
      {"reset at the end of a head of 300 KiB",
       failure(CURLE_RECV_ERROR, Reset,
               [](TransferFailure& f) {
                 // headOf() returns a closure, applied at once so that a second change can follow.
                 // The count is at the limit and not over it, so the reset must be named and not
                 // the size; as bytes had arrived, it does not read "EOF".
                 headOf(307200)(f);
                 f.osErrno = ECONNRESET;
               }),
       "read: connection reset by peer", true, FailureKind::kNetwork},
      {"HTTP/2 heads too large",
       failure(CURLE_RECV_ERROR, Http2CallbackFailed, inHead(false)),
       "HTTP/2 response head of 128 KiB or more", false, FailureKind::kOther},
      {"HTTP/2 callback failure mid-body",
       failure(CURLE_RECV_ERROR, Http2CallbackFailed, midBody()),
       Http2CallbackFailed, false, FailureKind::kNetwork},
      {"out of memory before the request",
       failure(CURLE_OUT_OF_MEMORY, "Out of memory", nullptr), "Out of memory",
       false, FailureKind::kOther},
      {"malformed head",
       failure(CURLE_WEIRD_SERVER_REPLY, "Invalid Content-Length: value",
               inHead(true)),
       "malformed response head: a bad Content-Length, a line without a colon "
       "or a NUL byte",
       false, FailureKind::kOther},

      // Refusals.
      {"unknown host",
       failure(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: books.test",
               nullptr),
       "Could not resolve host: books.test", false, FailureKind::kNetwork},
      {"proxy refused CONNECT",
       failure(CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407",
               [](TransferFailure& f) { f.connectCode = 407; }),
       "CONNECT tunnel failed, response 407", false, FailureKind::kNetwork},
      {"SOCKS5 refused",
       failure(CURLE_PROXY, "User was rejected by the SOCKS5 server (1 1).",
               nullptr),
       "User was rejected by the SOCKS5 server (1 1).", false,
       FailureKind::kNetwork},
  };
  for (const Case& c : cases) {
    // Names the row in the output of an EXPECT that fails below. An EXPECT does not end the test,
    // so later rows still run.
    SCOPED_TRACE(c.name);
    TransferCause got = causeOf(c.failure);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.transient, c.transient);
    EXPECT_EQ(got.kind, c.kind);
  }
}

// Checks the two forms separately: no row holds both a packed error and a result name.
TEST(TransferCauseTest, ReadsOpenSslCodesFromLibcurlsMessage) {
  struct Case {
    const char* detail;
    // The digits after "error:" read as hexadecimal, so "0A00010B" gives 0x0A00010B.
    unsigned long error;
    int result;
  };
  // The near-misses guard against loose matching. A result name has to match whole:
  // SSL_ERROR_SYSCALLED must not pass for SSL_ERROR_SYSCALL, which it begins with.
  const Case cases[] = {
      {WrongVersion, 0x0A00010B, SSL_ERROR_NONE},
      {TlsEof, 0x0A000126, SSL_ERROR_NONE},
      {Syscall, 0, SSL_ERROR_SYSCALL},
      {"OpenSSL SSL_read: SSL_ERROR_SSL, errno 0", 0, SSL_ERROR_SSL},
      {Reset, 0, SSL_ERROR_NONE},
      // Not OpenSSL's form: seven digits, a letter, no closing colon.
      {"error:0A00010:x", 0, SSL_ERROR_NONE},
      {"error:0A00010G:x", 0, SSL_ERROR_NONE},
      {"error:0A00010B", 0, SSL_ERROR_NONE},
      {"SSL_ERROR_SYSCALLED", 0, SSL_ERROR_NONE},
      {"", 0, SSL_ERROR_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    OpenSslCodes got = openSslCodesIn(c.detail);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.result, c.result);
  }
}

}  // namespace

namespace {

// Signs that the server speaks the other scheme, and near-misses that must
// not give one: a proxy's handshake, a certificate, an answer begun, a
// proxy between.
TEST(TransferCauseTest, SignsOfTheOtherScheme) {
  auto scheme = [](const char* s,
                   std::function<void(TransferFailure&)> more = nullptr) {
    // Copies `more`, because the parameter is gone by the time failure() calls the closure. `s` is
    // copied as a pointer only, which suffices for the string literals that the rows pass.
    return [=](TransferFailure& f) {
      f.scheme = s;
      // True in the handshake rows as well, so this flag cannot be what tells them apart.
      f.requestSent = true;
      // Runs last, so it can add to or overrule the fields set above.
      if (more) {
        more(f);
      }
    };
  };
  struct Case {
    const char* name;
    TransferFailure failure;
    // A wrong version signs a plain answer only when it comes from the site: with HttpsProxy a
    // connectCode of 200 gives the sign and 0 does not. Silence to a plain request counts only on
    // a direct connection and before any byte: withErrno(ECONNRESET) gives the sign,
    // withErrno(ECONNRESET, true) takes it away.
    SchemeSign sign;
  } cases[] = {
      {"plain answer to a ClientHello",
       failure(CURLE_SSL_CONNECT_ERROR, WrongVersion, scheme("https")),
       SchemeSign::kPlainAnswerToTls},
      {"plain answer in the proxy's tunnel",
       failure(CURLE_SSL_CONNECT_ERROR, WrongVersion,
               scheme("https", through(HttpsProxy, 200))),
       SchemeSign::kPlainAnswerToTls},
      {"the proxy's own handshake",
       failure(CURLE_SSL_CONNECT_ERROR, WrongVersion,
               scheme("https", through(HttpsProxy))),
       SchemeSign::kNone},
      {"closed in the handshake",
       failure(CURLE_SSL_CONNECT_ERROR, Syscall, scheme("https")),
       SchemeSign::kNone},
      {"untrusted",
       failure(CURLE_PEER_FAILED_VERIFICATION, "x", scheme("https")),
       SchemeSign::kNone},
      {"no answer to a plain request",
       failure(CURLE_GOT_NOTHING, "Empty reply from server", scheme("http")),
       SchemeSign::kSilenceToPlain},
      {"reset before an answer to a plain request",
       failure(CURLE_RECV_ERROR, Reset, scheme("http", withErrno(ECONNRESET))),
       SchemeSign::kSilenceToPlain},
      {"no answer over TLS",
       failure(CURLE_GOT_NOTHING, "Empty reply from server", scheme("https")),
       SchemeSign::kNone},
      {"no answer through a proxy",
       failure(CURLE_GOT_NOTHING, "Empty reply from server",
               scheme("http", through(HttpProxy))),
       SchemeSign::kNone},
      {"reset mid-body",
       failure(CURLE_RECV_ERROR, Reset,
               scheme("http", withErrno(ECONNRESET, true))),
       SchemeSign::kNone},
      {"refused",
       failure(CURLE_COULDNT_CONNECT, Refused,
               [](TransferFailure& f) {
                 // Set without scheme(), so requestSent stays false: no connection was made, and a
                 // refusal is not silence after a request.
                 f.scheme = "http";
                 f.osErrno = ECONNREFUSED;
               }),
       SchemeSign::kNone},
      {"stall",
       stopped(StopReason::Stall, "the server sent nothing for 60 s",
               scheme("http")),
       SchemeSign::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(causeOf(c.failure).schemeSign, c.sign) << c.name;
  }
}

}  // namespace
