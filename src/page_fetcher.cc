#include "page_fetcher.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "ascii.h"
#include "build_config.h"
#include "gzip_decoder.h"
#include "proxy_choice.h"
#include "tls_failure.h"
#include "url_reference.h"

namespace {

constexpr int kMaxRequests = 10;  // per fetch: the first and nine redirects
constexpr size_t kMaxHeadBytes = size_t{10} << 20;
constexpr size_t kMaxBodyBytes = size_t{256} << 20;
// A redirect's body is read to its end so the connection serves again,
// unless it is long enough that a new connection is cheaper.
constexpr size_t kMaxDroppedRedirectBody = size_t{64} << 10;
// Attempts for an HTTP/2 request that the server did not take, each with
// at most kMaxSendsPerAttempt sends: libcurl sends a request again at once
// on a new connection when a stream is refused or a reused connection dies
// unanswered, and up to five times; the sends beyond the first resend wait
// for our pauses instead, so a busy server is not hit in a burst.
constexpr int kMaxRefusedAttempts = 3;
constexpr int kMaxSendsPerAttempt = 2;

FetchLimits limits;

using Clock = std::chrono::steady_clock;

struct CurlEasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
                        s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// "60 s", or "1500 ms" for a limit that is not whole seconds: rounding it
// down would name a limit shorter than the one that was waited for.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) {
    return std::to_string(d.count() / 1000) + " s";
  }
  return std::to_string(d.count()) + " ms";
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// What one request of a fetch saw, filled in by libcurl's callbacks.
struct Exchange {
  // The head of the current response; reset by every status line, so the
  // interim 1xx heads are forgotten.
  long status = 0;
  std::optional<std::string> location;  // the raw value, as received
  std::string contentEncoding;
  size_t headBytes = 0;
  bool finalHead = false;  // the final response's head is complete
  bool anyByte = false;    // any byte of a response arrived
  int sends = 0;  // times libcurl sent the request, on a connection it had
  bool notTaken = false;  // stopped before a send beyond the allowed ones

  // Body handling, decided when the final head is complete.
  bool dropBody = false;  // a redirect that will be followed
  size_t droppedBytes = 0;
  std::unique_ptr<GzipDecoder> gzip;  // its zlib stream must not move
  std::string* body = nullptr;

  // Our own reason for ending a transfer early.
  Error abortErr;

  // Clocks for the stall and TLS handshake limits.
  Clock::time_point lastByte;
  std::optional<Clock::time_point> tlsStart;
  Clock::time_point start;

  TlsObservation tls;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  ex->lastByte = Clock::now();
  ex->anyByte = true;
  ex->headBytes += len;
  if (ex->headBytes > kMaxHeadBytes) {
    ex->abortErr = Error("response head larger than 10 MiB");
    return 0;
  }
  if (line.substr(0, 5) == "HTTP/") {
    // A new response head begins: HTTP/1.1 200 OK, HTTP/2 302.
    ex->status = 0;
    ex->location.reset();
    ex->contentEncoding.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      ex->status =
          std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    }
    return len;
  }
  if (trim(line).empty()) {
    if (ex->status >= 100 && ex->status < 200) {
      return len;  // an interim head; the final one follows
    }
    ex->finalHead = true;
    ex->dropBody = isRedirect(ex->status) && ex->location.has_value();
    if (!ex->dropBody && equalsIgnoreCase(trim(ex->contentEncoding), "gzip")) {
      ex->gzip = std::make_unique<GzipDecoder>();
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return len;
  }
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  if (equalsIgnoreCase(name, "location") && !ex->location) {
    ex->location = std::string(value);
  } else if (equalsIgnoreCase(name, "content-encoding")) {
    ex->contentEncoding = std::string(value);
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  ex->lastByte = Clock::now();
  ex->anyByte = true;
  if (ex->dropBody) {
    ex->droppedBytes += len;
    if (ex->droppedBytes > kMaxDroppedRedirectBody) {
      return 0;  // ends the transfer and closes the connection
    }
    return len;
  }
  std::string& body = *ex->body;
  auto append = [&](std::string_view piece) -> bool {
    if (body.size() + piece.size() > kMaxBodyBytes) {
      ex->abortErr = Error("response body larger than 256 MiB");
      return false;
    }
    body.append(piece);
    return true;
  };
  std::string_view in(data, len);
  if (ex->gzip) {
    bool fits = true;
    Error err = ex->gzip->feed(in, [&](std::string_view piece) {
      if (fits) {
        fits = append(piece);
      }
    });
    if (!fits || !err.ok()) {
      if (!err.ok()) {
        ex->abortErr = err;
      }
      return 0;
    }
    return len;
  }
  // The text grows by one read's worth at a time.
  for (size_t at = 0; at < in.size(); at += 4096) {
    if (!append(in.substr(at, 4096))) {
      return 0;
    }
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  Clock::time_point now = Clock::now();
  if (ex->tlsStart && !ex->tls.handshakeDone &&
      now - *ex->tlsStart > limits.tlsHandshake) {
    ex->abortErr = Error("TLS handshake timeout");
    return 1;
  }
  if (ex->sends == 0 && !ex->tlsStart && now - ex->start > limits.connect) {
    // No TLS begun and the request not sent: the connection itself did not
    // come up. The wait for an answer is the stall limit's.
    ex->abortErr = Error("connect: timed out");
    return 1;
  }
  if (now - ex->lastByte > limits.stall) {
    ex->abortErr =
        Error("the server sent nothing for " + durationText(limits.stall));
    return 1;
  }
  return 0;
}

// Runs before each send of the request, libcurl's own resends included.
int onPrereq(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->sends == kMaxSendsPerAttempt) {
    // Every send so far went unanswered.
    ex->notTaken = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++ex->sends;
  return CURL_PREREQFUNC_OK;
}

// Runs on every new TLS connection, before its handshake.
CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->tlsStart = Clock::now();
  watchTls(static_cast<SSL_CTX*>(sslCtx), &ex->tls);
  return CURLE_OK;
}

// The shared client: one easy handle, whose connection cache carries the
// connections from one fetch to the next.
class HttpClient {
 public:
  HttpClient();
  FetchResult get(const std::string& url);

 private:
  // Sends one request of a fetch into `*body`; `ex` tells what came back.
  CURLcode perform(const std::string& url, const std::string& referer,
                   const ProxyChoice& proxy, Exchange& ex, std::string* body);
  // The cause of a failed request, in the words of the layer that failed.
  std::string causeOf(CURLcode rc, const Exchange& ex, const std::string& host,
                      const ProxyChoice& proxy) const;
  // Puts the client's settings, the same for every request, on the handle.
  void applySettings();

  CurlEasy easy_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::optional<ProxyEnv> proxyEnv_;  // read at the first request
  std::string userAgent_ = std::string("booklist/") + BOOKLIST_VERSION;
  // The trusted roots that SSL_CERT_FILE and SSL_CERT_DIR name, if any.
  std::string caFile_;
  std::string caDir_;
};

HttpClient::HttpClient() : easy_(curl_easy_init()) {
  // The trusted roots: the system's, or those that SSL_CERT_FILE and
  // SSL_CERT_DIR name, as OpenSSL-based tools take them.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr) {
    caFile_ = file;
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr) {
    caDir_ = dir;
  }
}

void HttpClient::applySettings() {
  CURL* h = easy_.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
  // gzip is asked for and decoded by us, member after member.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_HEADEROPT,
                   static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // TLS 1.2 only: 1.0 and 1.1 are deprecated as insecure.
  long tls12 = static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
               static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, tls12);
  curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, tls12);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, caFile_.c_str());
  }
  if (!caDir_.empty()) {
    curl_easy_setopt(h, CURLOPT_CAPATH, caDir_.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, caDir_.c_str());
  }
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 100L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrereq);
  // Proxies are chosen by the program for every request, so libcurl must
  // not read the proxy variables itself.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
}

CURLcode HttpClient::perform(const std::string& url, const std::string& referer,
                             const ProxyChoice& proxy, Exchange& ex,
                             std::string* body) {
  CURL* h = easy_.get();
  // A fresh start for every request: libcurl counts its silent resends on
  // the handle for its whole life, and after five in all, spread over any
  // number of fetches, it fails the next one that needs a resend. The
  // reset keeps the connections, and the settings go back as they were.
  curl_easy_reset(h);
  applySettings();
  // "Accept:" removes libcurl's default Accept field.
  curl_slist* list = curl_slist_append(nullptr, "Accept:");
  CurlSlist headers(list);
  curl_slist_append(list, "Accept-Encoding: gzip");
  std::string refererField;
  if (!referer.empty()) {
    refererField = "Referer: " + referer;
    curl_slist_append(list, refererField.c_str());
  }
  // No Authorization field goes out: user information in an address is
  // never sent, not to the first host nor to one a redirect names.
  std::string sentUrl = redactUserInfo(url);
  curl_easy_setopt(h, CURLOPT_URL, sentUrl.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.curlProxy.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &ex);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
  // libcurl's connect limit covers lookup, TCP and TLS together; the
  // progress callback holds each to its own share.
  curl_easy_setopt(
      h, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>((limits.connect + limits.tlsHandshake).count()));
  ex.body = body;
  ex.start = ex.lastByte = Clock::now();
  errorBuffer_[0] = '\0';
  CURLcode rc = curl_easy_perform(h);
  // The header list dies with this call; libcurl must not keep it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  return rc;
}

FetchResult HttpClient::get(const std::string& firstUrl) {
  FetchResult out;
  if (!easy_) {
    out.err = Error("Get " + redactUserInfo(firstUrl) +
                    ": cannot set up the HTTP client");
    return out;
  }
  if (!proxyEnv_) {
    proxyEnv_ = readProxyEnv();
  }
  std::string url = firstUrl;
  std::string referer;
  for (int sent = 1;; ++sent) {
    auto getError = [&](const std::string& address, const std::string& cause) {
      out.body.clear();
      out.err = Error("Get " + redactUserInfo(address) + ": " + cause);
      return out;
    };
    auto [target, err1] = parseUrl(url);
    if (!err1.ok()) {
      return getError(url, err1.text());
    }
    if (target.scheme != "http" && target.scheme != "https") {
      return getError(
          url, "unsupported protocol scheme " + quoteText(target.scheme));
    }
    ProxyChoice proxy =
        chooseProxy(*proxyEnv_, target.scheme, target.host, target.port);
    if (!proxy.err.ok()) {
      return getError(url, proxy.err.text());
    }

    std::unique_ptr<Exchange> exchange;
    std::string body;
    CURLcode rc = CURLE_OK;
    for (int attempt = 1;; ++attempt) {
      exchange = std::make_unique<Exchange>();
      body.clear();
      rc = perform(url, referer, proxy, *exchange, &body);
      const Exchange& ex = *exchange;
      // An HTTP/2 request that the server did not take (its stream refused
      // again and again, a GOAWAY that leaves it out, a connection gone
      // unusable) is sent again, a few times, with growing pauses. A stream
      // reset for any other reason was taken: that failure is reported.
      bool notTaken = ex.notTaken || (rc == CURLE_HTTP2 && !ex.anyByte);
      if (!notTaken) {
        break;
      }
      if (attempt == kMaxRefusedAttempts) {
        return getError(url, "server did not take the request in " +
                                 std::to_string(kMaxRefusedAttempts) +
                                 " attempts");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100 << attempt));
    }

    const Exchange& ex = *exchange;
    // A redirect to follow needs its head only: what becomes of its body,
    // dropped for being long or broken off, changes nothing.
    const bool redirectReady = ex.finalHead && ex.dropBody;
    if (rc != CURLE_OK && !redirectReady) {
      std::string cause = ex.abortErr.failed()
                              ? ex.abortErr.text()
                              : causeOf(rc, ex, target.host, proxy);
      if (ex.finalHead) {
        // The response had begun: a body error, reported without the
        // request's address.
        out.body = std::move(body);
        out.err = Error(cause);
        return out;
      }
      return getError(url, cause);
    }

    if (!ex.finalHead) {
      // libcurl takes a head cut off before its blank line for a whole
      // response without a body; it is a broken one.
      return getError(url, "unexpected EOF");
    }

    long status = ex.status;
    if (isRedirect(status) && !ex.location) {
      if (status == 307 || status == 308) {
        // Nothing to follow: this response is the final one.
      } else {
        return getError(
            url, std::to_string(status) + " response missing Location header");
      }
    } else if (isRedirect(status)) {
      if (sent == kMaxRequests) {
        return getError(*ex.location, "stopped after 10 redirects");
      }
      auto [next, err2] = resolveLocation(url, *ex.location);
      if (!err2.ok()) {
        return getError(url, "failed to parse Location header " +
                                 quoteText(*ex.location) + ": " + err2.text());
      }
      // No Referer leaves an https page for an http one.
      bool downgrade = schemeOf(url) == "https" && schemeOf(next) == "http";
      referer = downgrade ? std::string() : refererFor(url);
      url = std::move(next);
      continue;
    }

    if (exchange->gzip) {
      Error err3 = exchange->gzip->finish();
      if (!err3.ok()) {
        out.body = std::move(body);
        out.err = err3;
        return out;
      }
    }
    out.body = std::move(body);
    out.status = status;
    return out;
  }
}

std::string HttpClient::causeOf(CURLcode rc, const Exchange& ex,
                                const std::string& host,
                                const ProxyChoice& proxy) const {
  std::string detail =
      errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(rc);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
    detail.pop_back();
  }
  const std::string lower = toLower(detail);
  auto says = [&](std::string_view needle) {
    return lower.find(needle) != std::string::npos;
  };
  // Through an https proxy, a certificate that fails before any CONNECT
  // answer is the proxy's, and its name is checked against the proxy's host.
  std::string certHost = host;
  long connectCode = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (proxy.shown.starts_with("https://") && connectCode == 0) {
    certHost = parseUrl(proxy.shown).url.host;
  }
  switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return certificateFailureText(ex.tls, certHost, detail);
    case CURLE_COULDNT_CONNECT:
      // Through a proxy, the connection that failed is the one to the proxy.
      return proxy.shown.empty()
                 ? redactUserInfo(detail)
                 : "proxy " + proxy.shown + ": " + redactUserInfo(detail);
    case CURLE_GOT_NOTHING:
      return "EOF";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_RECV_ERROR:
      // TLS inside an https proxy's TLS reports a failed chain check as a
      // broken connection.
      if (ex.tls.firstError != 0) {
        return certificateFailureText(ex.tls, certHost, detail);
      }
      if (!ex.anyByte &&
          (says("unexpected eof") || says("ssl_error_syscall") ||
           says("connection reset") || says("connection was reset"))) {
        // The server closed a new connection without answering.
        return "EOF";
      }
      if (says("chunk")) {
        return ex.finalHead && says("outstanding")
                   ? "unexpected EOF"
                   : "malformed chunked encoding";
      }
      if (says("connection reset")) {
        return "read: connection reset by peer";
      }
      return redactUserInfo(detail);
    default:
      return redactUserInfo(detail);
  }
}

std::unique_ptr<HttpClient> sharedClient;

}  // namespace

void setFetchLimits(const FetchLimits& newLimits) {
  limits = newLimits;
}

FetchResult httpGet(const std::string& url) {
  if (!sharedClient) {
    sharedClient = std::make_unique<HttpClient>();
  }
  return sharedClient->get(url);
}

FetcherRuntime::FetcherRuntime() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

FetcherRuntime::~FetcherRuntime() {
  sharedClient.reset();
  curl_global_cleanup();
}
