#include "http/transfer_cause.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <optional>

#include "base/ascii.h"
#include "net/url_reference.h"

namespace {

// The peer reset the connection. A write after the reset, such as TLS's
// close_notify, leaves EPIPE in place of the read's ECONNRESET.
bool connectionReset(long osErrno) {
  return osErrno == ECONNRESET || osErrno == EPIPE;
}

// The server closed or reset the connection before a byte of an answer:
// on a new connection it may be busy or restarting.
bool closedBeforeAnswer(const TransferFailure& f, const OpenSslCodes& codes) {
  if (f.anyByte) {
    return false;
  }
  const bool eofInTls =
      ERR_GET_LIB(codes.error) == ERR_LIB_SSL &&
      ERR_GET_REASON(codes.error) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  // A failed system call without an errno is an end of input, so libcurl
  // names the call's result only then.
  return connectionReset(f.osErrno) || eofInTls ||
         codes.result == SSL_ERROR_SYSCALL;
}

// The proxy speaks TLS itself and has not answered CONNECT yet, so a TLS
// failure is that of the connection to the proxy.
bool atProxyTls(const TransferFailure& f) {
  return schemeOf(f.proxy) == "https" && f.connectCode == 0;
}

// A failure of the network or of the connection, not of what the server
// said over it.
TransferCause network(std::string text, bool transient) {
  TransferCause cause{std::move(text), transient};
  cause.kind = FailureKind::kNetwork;
  return cause;
}

std::string viaProxy(const TransferFailure& f, const std::string& cause) {
  return "proxy " + f.proxy + ": " + cause;
}

TransferCause certificateCause(const TransferFailure& f,
                               const std::string& detail) {
  // The proxy's own certificate is checked against the proxy's host.
  std::string host = atProxyTls(f) ? parseUrl(f.proxy).url.host : f.host;
  TransferCause cause{certificateFailureText(f.tls, host, detail), false};
  cause.untrustedIssuer = !atProxyTls(f) && unknownAuthority(f.tls);
  cause.kind = FailureKind::kTlsVerify;
  return cause;
}

TransferCause stopCause(const TransferFailure& f) {
  TransferCause cause{f.stopText, false};
  switch (f.stop) {
    case StopReason::ConnectTimeout:
    case StopReason::Stall:
    case StopReason::HeadTimeout:
    case StopReason::TooSlow:
      cause.transient = true;
      cause.kind = FailureKind::kNetwork;
      break;
    case StopReason::TlsHandshakeTimeout:
      cause.transient = true;
      cause.kind = FailureKind::kNetwork;
      if (atProxyTls(f)) {
        cause.text = viaProxy(f, cause.text);
      }
      break;
    case StopReason::None:
    case StopReason::TooLarge:
    case StopReason::BadContent:
    case StopReason::BadHead:
      break;
  }
  return cause;
}

// A TLS handshake or a read that failed.
TransferCause brokenConnectionCause(const TransferFailure& f,
                                    const std::string& detail) {
  // TLS inside an https proxy's TLS reports a failed chain check as a
  // broken connection.
  if (f.tls.firstError != 0) {
    return certificateCause(f, detail);
  }
  TransferCause cause;
  if (closedBeforeAnswer(f, openSslCodesIn(detail))) {
    cause = {"EOF", true};
  } else if (f.code == CURLE_RECV_ERROR &&
             detail.find("chunked-encoding") != std::string::npos) {
    // Only libcurl's words tell bad chunked framing from other failed
    // reads: it has no code of its own, no system error and no TLS code.
    cause = {"malformed chunked encoding", false};
  } else if (connectionReset(f.osErrno)) {
    cause = {"read: connection reset by peer", true};
  } else {
    cause = {redactUserInfo(detail), false};
  }
  // A response that cannot be framed is the server's doing; anything else
  // here is a connection or a handshake that broke.
  cause.kind = cause.text == "malformed chunked encoding"
                   ? FailureKind::kOther
                   : FailureKind::kNetwork;
  if (f.code == CURLE_SSL_CONNECT_ERROR && atProxyTls(f)) {
    cause.text = viaProxy(f, cause.text);
  }
  return cause;
}

// libcurl's refusal of a head too large, before the final head was
// complete: a refused line never reaches the fetcher, so only libcurl's
// count tells that it went over, and over HTTP/2 only its words, which
// name nghttp2's callback failure (-902) for the buffer that is full.
std::optional<std::string> headRefusal(const TransferFailure& f,
                                       std::string_view detail) {
  if (f.code != CURLE_RECV_ERROR || !f.requestSent || f.finalHead) {
    return std::nullopt;
  }
  if (f.headBytes > static_cast<long>(MaxHeadBytes)) {
    return headTooLargeText();
  }
  if (detail.find("nghttp2_session_mem_recv() returned -902") !=
      std::string_view::npos) {
    return "HTTP/2 response head of " +
           std::to_string(MaxHttp2HeadBytes >> 10) + " KiB or more";
  }
  return std::nullopt;
}

}  // namespace

std::string headTooLargeText() {
  return "response head larger than " + std::to_string(MaxHeadBytes >> 10) +
         " KiB";
}

namespace {

// The cause, without the signs of the other scheme.
TransferCause plainCause(const TransferFailure& f) {
  if (f.stop != StopReason::None) {
    return stopCause(f);
  }
  std::string detail = f.detail;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
    detail.pop_back();
  }
  if (std::optional<std::string> refusal = headRefusal(f, detail)) {
    return {*refusal, false};
  }
  switch (f.code) {
    case CURLE_OK:
      return network("unexpected EOF", false);
    case CURLE_PEER_FAILED_VERIFICATION:
      return certificateCause(f, detail);
    case CURLE_COULDNT_CONNECT: {
      // Through a proxy, the connection that failed is the one to the proxy.
      std::string text = redactUserInfo(detail);
      return network(f.proxy.empty() ? text : viaProxy(f, text),
                     f.osErrno == ECONNREFUSED || f.osErrno == ETIMEDOUT);
    }
    case CURLE_OPERATION_TIMEDOUT:
      return network(redactUserInfo(detail), true);
    case CURLE_GOT_NOTHING:
      return network("EOF", true);
    case CURLE_PARTIAL_FILE:
      return network("unexpected EOF", false);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_RECV_ERROR:
      return brokenConnectionCause(f, detail);
    case CURLE_SEND_ERROR:
      return network(redactUserInfo(detail),
                     !f.anyByte && connectionReset(f.osErrno));
    case CURLE_OUT_OF_MEMORY:
      // libcurl's refusal of a head line of MaxHeadLineBytes or more: the
      // head holding it is larger than that too. The words are those a
      // line too long has always had, which the dialogue shows.
      if (f.requestSent && !f.finalHead) {
        return {"response head larger than " +
                    std::to_string(MaxHeadLineBytes >> 10) + " KiB",
                false};
      }
      return {redactUserInfo(detail), false};
    case CURLE_WEIRD_SERVER_REPLY:
      // libcurl refuses these three in a head before passing on the line,
      // so which of them it was is not known.
      if (!f.finalHead) {
        return {
            "malformed response head: a bad Content-Length, a line "
            "without a colon or a NUL byte",
            false};
      }
      return {redactUserInfo(detail), false};
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_PROXY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return network(redactUserInfo(detail), false);
    default:
      return {redactUserInfo(detail), false};
  }
}

SchemeSign schemeSignOf(const TransferFailure& f) {
  const OpenSslCodes codes = openSslCodesIn(f.detail);
  // The site's own handshake, not a proxy's: an answer that is not a TLS
  // record.
  if (f.scheme == "https" && f.code == CURLE_SSL_CONNECT_ERROR &&
      !atProxyTls(f) && ERR_GET_LIB(codes.error) == ERR_LIB_SSL &&
      ERR_GET_REASON(codes.error) == SSL_R_WRONG_VERSION_NUMBER) {
    return SchemeSign::kPlainAnswerToTls;
  }
  // OpenSSL's server closes on a plain request without an alert.
  if (f.scheme == "http" && f.proxy.empty() && f.requestSent && !f.anyByte &&
      f.stop == StopReason::None &&
      (f.code == CURLE_GOT_NOTHING || connectionReset(f.osErrno))) {
    return SchemeSign::kSilenceToPlain;
  }
  return SchemeSign::kNone;
}

}  // namespace

TransferCause causeOf(const TransferFailure& f) {
  TransferCause cause = plainCause(f);
  cause.schemeSign = schemeSignOf(f);
  return cause;
}

OpenSslCodes openSslCodesIn(std::string_view detail) {
  OpenSslCodes codes;
  // "error:" and eight hex digits, then ':'.
  constexpr std::string_view errorMark = "error:";
  for (size_t at = detail.find(errorMark); at != std::string_view::npos;
       at = detail.find(errorMark, at + 1)) {
    std::string_view code = detail.substr(at + errorMark.size(), 9);
    if (code.size() < 9 || code[8] != ':') {
      continue;
    }
    unsigned long value = 0;
    size_t digits = 0;
    for (; digits < 8 && isHex(code[digits]); ++digits) {
      value = value << 4 | static_cast<unsigned long>(hexValue(code[digits]));
    }
    if (digits == 8) {
      codes.error = value;
      break;
    }
  }
  struct Named {
    std::string_view name;
    int result;
  };
  static constexpr Named results[] = {
      {"SSL_ERROR_SSL", SSL_ERROR_SSL},
      {"SSL_ERROR_SYSCALL", SSL_ERROR_SYSCALL},
      {"SSL_ERROR_ZERO_RETURN", SSL_ERROR_ZERO_RETURN},
      {"SSL_ERROR_WANT_READ", SSL_ERROR_WANT_READ},
      {"SSL_ERROR_WANT_WRITE", SSL_ERROR_WANT_WRITE},
  };
  size_t at = detail.find("SSL_ERROR_");
  if (at != std::string_view::npos) {
    size_t end = at;
    while (end < detail.size() &&
           (isAlpha(detail[end]) || detail[end] == '_')) {
      ++end;
    }
    std::string_view name = detail.substr(at, end - at);
    for (const Named& n : results) {
      if (n.name == name) {
        codes.result = n.result;
      }
    }
  }
  return codes;
}
