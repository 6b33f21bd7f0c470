#include "http/exchange.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/quote_text.h"
#include "http/content_length.h"
#include "net/url_reference.h"

namespace {

using exchange_detail::Clock;

constexpr size_t MaxBodyBytes = size_t{256} << 20;
// A redirect's body is read to its end so the connection serves again,
// unless it is long enough that a new connection is cheaper.
constexpr size_t MaxDroppedRedirectBody = size_t{64} << 10;
// Times a request is sent at most in one attempt: see fetch_course.cc.
constexpr int MaxSendsPerAttempt = 2;

void stopFor(Exchange* ex, StopReason why, std::string text) {
  ex->stop = why;
  ex->stopText = std::move(text);
}

// Takes the value of a Content-Length field of a final response head; an
// interim head has no body to frame. libcurl would take "+5", "5x" or "5 5" as
// 5, the last of two different lengths, and an overflowing one as none at all,
// then read to the connection's end: the body's end would be a guess, and a
// body cut short could pass as whole. False, with the stop set, for such a
// value.
bool takeContentLength(Exchange* ex, std::string_view value) {
  switch (readContentLength(value, &ex->contentLength)) {
    case ContentLengthFault::None:
      return true;
    case ContentLengthFault::Unreadable:
      stopFor(ex, StopReason::BadHead,
              "bad Content-Length " + quoteText(value));
      return false;
    case ContentLengthFault::Different:
      stopFor(ex, StopReason::BadHead, "two different Content-Length values");
      return false;
  }
  return false;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  ex->lastByte = Clock::now();
  ex->anyByte = true;
  ex->headBytes += len;
  if (ex->headBytes > MaxHeadBytes) {
    stopFor(ex, StopReason::TooLarge, headTooLargeText());
    return 0;
  }
  if (line.substr(0, 5) == "HTTP/") {
    // A new response head begins: HTTP/1.1 200 OK, HTTP/2 302.
    ex->status = 0;
    ex->location.reset();
    ex->contentEncoding.clear();
    ex->codings.clear();
    ex->retryAfter.clear();
    ex->contentLength.reset();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      ex->status =
          std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    }
    return len;
  }
  if (trimBlanks(line).empty()) {
    if (ex->status >= 100 && ex->status < 200) {
      return len;  // an interim head; the final one follows
    }
    ex->finalHead = true;
    ex->bodyPace.emplace(ex->limits.speedLimit, ex->limits.speedTime,
                         ex->lastByte);
    ex->dropBody = isRedirect(ex->status) && ex->location.has_value();
    if (!ex->dropBody && equalsIgnoreCase(ex->contentEncoding, "gzip")) {
      ex->gzip = std::make_unique<GzipDecoder>();
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return len;
  }
  std::string_view name = line.substr(0, colon);
  std::string_view value = trimBlanks(line.substr(colon + 1));
  if (equalsIgnoreCase(name, "location") && !ex->location) {
    ex->location = std::string(value);
  } else if (equalsIgnoreCase(name, "content-encoding")) {
    ex->contentEncoding = std::string(value);
    ex->codings += (ex->codings.empty() ? "" : ", ") + std::string(value);
  } else if (equalsIgnoreCase(name, "retry-after") && ex->retryAfter.empty()) {
    ex->retryAfter = std::string(value);
  } else if (equalsIgnoreCase(name, "content-length") && ex->status >= 200 &&
             !takeContentLength(ex, value)) {
    return 0;
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  ex->lastByte = Clock::now();
  ex->anyByte = true;
  if (ex->bodyPace) {
    ex->bodyPace->add(len, ex->lastByte);
  }
  if (ex->dropBody) {
    ex->droppedBytes += len;
    if (ex->droppedBytes > MaxDroppedRedirectBody) {
      return 0;  // ends the transfer and closes the connection
    }
    return len;
  }
  if (ex->paused) {
    return CURL_WRITEFUNC_PAUSE;  // libcurl keeps the piece for later
  }
  std::string_view in(data, len);
  std::optional<size_t> taken = takeBody(ex, in);
  if (!taken) {
    return 0;
  }
  if (*taken < len) {
    // The allowance is reached: what is left waits, here or with libcurl.
    ex->paused = true;
    if (*taken == 0) {
      return CURL_WRITEFUNC_PAUSE;
    }
    ex->heldBack.assign(in.substr(*taken));
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  Clock::time_point now = Clock::now();
  if (ex->paused) {
    // A transfer paused by us is neither stalled nor slow: its floor is
    // measured afresh from when it goes on.
    ex->lastByte = now;
    if (ex->bodyPace) {
      ex->bodyPace.emplace(ex->limits.speedLimit, ex->limits.speedTime, now);
    }
  }
  if (ex->tlsStart && !ex->tls.handshakeDone &&
      now - *ex->tlsStart > ex->limits.tlsHandshake) {
    stopFor(ex, StopReason::TlsHandshakeTimeout, "TLS handshake timeout");
    return 1;
  }
  if (ex->sends == 0 && !ex->tlsStart && now - ex->start > ex->limits.connect) {
    // No TLS begun and the request not sent: the connection itself did not
    // come up. The wait for an answer is the stall limit's.
    stopFor(ex, StopReason::ConnectTimeout, "connect: timed out");
    return 1;
  }
  if (now - ex->lastByte > ex->limits.stall) {
    stopFor(ex, StopReason::Stall,
            "the server sent nothing for " + durationText(ex->limits.stall));
    return 1;
  }
  // A head that trickles in, a line or an interim head now and then, is
  // never silent for the stall limit, yet must not hold the fetch forever.
  if (!ex->finalHead && ex->sent && now - *ex->sent > ex->limits.stall) {
    stopFor(ex, StopReason::HeadTimeout,
            "the response head was not complete within " +
                durationText(ex->limits.stall));
    return 1;
  }
  if (ex->bodyPace && ex->bodyPace->below(now)) {
    stopFor(ex, StopReason::TooSlow,
            "the body came slower than " +
                std::to_string(ex->limits.speedLimit) + " bytes/s for " +
                durationText(ex->limits.speedTime));
    return 1;
  }
  return 0;
}

// Runs before each send of the request, libcurl's own resends included.
int onPrereq(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->sends == MaxSendsPerAttempt) {
    // Every send so far went unanswered.
    ex->notTaken = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++ex->sends;
  ex->sent = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Runs on every new TLS connection, before its handshake.
CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->tlsStart = Clock::now();
  if (!watchTls(static_cast<SSL_CTX*>(sslCtx), &ex->tls)) {
    return CURLE_OUT_OF_MEMORY;
  }
  return CURLE_OK;
}

// True when `url` is at `origin` ("https://host[:port]"): same scheme, host
// and port.
bool atOrigin(const std::string& url, const std::string& origin) {
  auto [a, err] = parseUrl(url);
  auto [b, err2] = parseUrl(origin);
  return err.ok() && err2.ok() && a.scheme == b.scheme && a.host == b.host &&
         a.port == b.port;
}

// The options that are the same for every request.
void applySettings(CurlOptions& o, const ClientConfig& config) {
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours
  o.set(CURLOPT_PATH_AS_IS, 1L);
  o.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  o.set(CURLOPT_USERAGENT, config.settings.userAgent.c_str());
  // gzip is asked for and decoded by us, member after member.
  o.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  o.set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // TLS 1.2 and 1.3, to the site and to an https proxy alike: 1.0 and 1.1
  // are deprecated as insecure, and a server may offer 1.3 alone.
  const long tlsVersions = static_cast<long>(CURL_SSLVERSION_TLSv1_2);
  o.set(CURLOPT_SSLVERSION, tlsVersions);
  o.set(CURLOPT_PROXY_SSLVERSION, tlsVersions);
  o.set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, 2L);
  o.set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // --cacert stands for the site's roots only, as in curl; a proxy's are
  // still those of the environment. Its text, read once, is what libcurl
  // reads, in place of a file it would open again for each connection;
  // the configuration outlives every handle, so libcurl need not copy it.
  const std::string& sitePem = config.settings.caPem;
  if (!sitePem.empty()) {
    curl_blob blob{const_cast<char*>(sitePem.data()), sitePem.size(),
                   CURL_BLOB_NOCOPY};
    o.set(CURLOPT_CAINFO_BLOB, &blob);
  } else if (!config.caFile.empty()) {
    o.set(CURLOPT_CAINFO, config.caFile.c_str());
  }
  if (!config.caFile.empty()) {
    o.set(CURLOPT_PROXY_CAINFO, config.caFile.c_str());
  }
  if (!config.caDir.empty()) {
    o.set(CURLOPT_CAPATH, config.caDir.c_str());
    o.set(CURLOPT_PROXY_CAPATH, config.caDir.c_str());
  }
  o.set(CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  o.set(CURLOPT_TCP_KEEPALIVE, 1L);
  o.set(CURLOPT_TCP_KEEPIDLE, 30L);
  o.set(CURLOPT_TCP_KEEPINTVL, 30L);
  o.set(CURLOPT_MAXAGE_CONN, 90L);
  o.set(CURLOPT_MAXCONNECTS, 100L);
  o.set(CURLOPT_HEADERFUNCTION, onHeader);
  o.set(CURLOPT_WRITEFUNCTION, onBody);
  o.set(CURLOPT_NOPROGRESS, 0L);
  o.set(CURLOPT_XFERINFOFUNCTION, onProgress);
  o.set(CURLOPT_PREREQFUNCTION, onPrereq);
  // Proxies are chosen by the program for every request, so libcurl must
  // not read the proxy variables itself.
  o.set(CURLOPT_NOPROXY, "");
  if (config.cookies) {
    o.set(CURLOPT_SHARE, config.cookies.get());
    o.set(CURLOPT_COOKIEFILE, "");  // the engine on, no file read again
  }
  const FetchLimits& limits = config.settings.limits;
  // libcurl's connect limit covers lookup, TCP and TLS together; the
  // progress callback holds each to its own share.
  o.set(CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>((limits.connect + limits.tlsHandshake).count()));
}

// Whether the codings of `ex`, less the gzip decoded, leave the body
// encoded: "identity" and empty entries of the list are no coding.
bool stillEncoded(const Exchange& ex) {
  std::vector<std::string_view> left;
  std::string_view list = ex.codings;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view coding = trimBlanks(list.substr(0, comma));
    if (!coding.empty() && !equalsIgnoreCase(coding, "identity")) {
      left.push_back(coding);
    }
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
  }
  // The gzip decoded is the one applied last, which the list names last.
  if (ex.gzip && !left.empty()) {
    left.pop_back();
  }
  return !left.empty();
}

}  // namespace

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

// Decodes `in` into the body as far as the allowance lets: returns the
// bytes of `in` taken, or nothing when the transfer must stop.
std::optional<size_t> takeBody(Exchange* ex, std::string_view in) {
  auto room = [ex] {
    return ex->holdLimit > ex->body.size() ? ex->holdLimit - ex->body.size()
                                           : 0;
  };
  auto append = [ex](std::string_view piece) -> bool {
    if (ex->body.size() + piece.size() > MaxBodyBytes) {
      stopFor(ex, StopReason::TooLarge, "response body larger than 256 MiB");
      return false;
    }
    // The text grows by doubling from a power of two, whatever the pieces
    // after a pause: a capacity just short of the whole would otherwise
    // copy it once more, at twice its size.
    if (ex->body.size() + piece.size() > ex->body.capacity()) {
      ex->body.reserve(std::bit_ceil(ex->body.size() + piece.size()));
    }
    ex->body.append(piece);
    return true;
  };
  if (room() == 0) {
    return 0;
  }
  size_t at = 0;
  if (ex->gzip) {
    // Decoding stops within a piece of the allowance, however dense the
    // input; what it did not take waits.
    bool fits = true;
    Error err = ex->gzip->feedSome(
        in, room(),
        [&](std::string_view piece) {
          if (fits) {
            fits = append(piece);
          }
        },
        &at);
    if (!err.ok()) {
      stopFor(ex, StopReason::BadContent, err.text());
    }
    if (!fits || !err.ok()) {
      return std::nullopt;
    }
    return at;
  }
  // The text grows by one read's worth at a time.
  for (; at < in.size() && room() > 0;
       at += std::min<size_t>(4096, in.size() - at)) {
    if (!append(in.substr(at, 4096))) {
      return std::nullopt;
    }
  }
  return at;
}

Error loadCookies(CURLSH* cookies, std::string_view text, size_t* loaded) {
  *loaded = 0;
  CurlEasy loader(curl_easy_init());
  if (!loader) {
    return Error("cannot set up the HTTP client");
  }
  CurlOptions o(loader.get());
  o.set(CURLOPT_SHARE, cookies);
  o.set(CURLOPT_COOKIEFILE, "");  // the engine on
  // Line after line, as libcurl reads a cookie file; a line that is one of
  // the option's own commands would act, and is no cookie anyway.
  while (!text.empty() && o.err().ok()) {
    size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text = end == std::string_view::npos ? "" : text.substr(end + 1);
    if (line != "ALL" && line != "SESS" && line != "FLUSH" &&
        line != "RELOAD") {
      o.set(CURLOPT_COOKIELIST, line.c_str());
    }
  }
  if (!o.err().ok()) {
    return o.err();
  }
  curl_slist* list = nullptr;
  CURLcode rc = curl_easy_getinfo(loader.get(), CURLINFO_COOKIELIST, &list);
  if (rc != CURLE_OK) {
    return Error(std::string("read CURLINFO_COOKIELIST: ") +
                 curl_easy_strerror(rc));
  }
  CurlSlist owned(list);
  // libcurl drops expired cookies only at its next use of the list. Its
  // lines are in the Netscape format: the fifth field is the expiry, 0 for
  // a cookie of the session.
  const auto now = static_cast<long long>(std::time(nullptr));
  for (const curl_slist* at = list; at != nullptr; at = at->next) {
    std::string_view line = at->data;
    for (int field = 0; field < 4 && !line.empty(); ++field) {
      size_t tab = line.find('\t');
      line = tab == std::string_view::npos ? "" : line.substr(tab + 1);
    }
    const long long expires = std::atoll(std::string(line).c_str());
    if (expires == 0 || expires > now) {
      ++*loaded;
    }
  }
  return Error();
}

// Puts on `h`, a handle fresh from curl_easy_init or resetHandle,
// everything the transfer of `request` needs. libcurl writes its messages
// to `errorBuffer` (CURL_ERROR_SIZE bytes) for as long as `h` lives; `ex`
// receives what comes back and must stay in place until the transfer ends.
Error setUpRequest(CURL* h, char* errorBuffer, const ClientConfig& config,
                   const Request& request, Exchange& ex) {
  // "Accept:" removes libcurl's default Accept field.
  std::vector<std::string> fields = {"Accept:", "Accept-Encoding: gzip"};
  if (!request.referer.empty()) {
    fields.push_back("Referer: " + request.referer);
  }
  if (!config.settings.headers.empty() &&
      atOrigin(request.url, config.settings.origin)) {
    fields.insert(fields.end(), config.settings.headers.begin(),
                  config.settings.headers.end());
  }
  auto [headers, err] = headerList(fields);
  if (!err.ok()) {
    return err;
  }
  ex.headers = std::move(headers);
  CurlOptions o(h);
  errorBuffer[0] = '\0';
  o.set(CURLOPT_ERRORBUFFER, errorBuffer);
  applySettings(o, config);
  // No Authorization field goes out: user information in an address is
  // never sent, not to the first host nor to one a redirect names.
  o.set(CURLOPT_URL, redactUserInfo(request.url).c_str());
  o.set(CURLOPT_HTTPHEADER, ex.headers.get());
  // libcurl joins them to the cookie engine's in the one Cookie field; a
  // handle is reset before each request, so they never reach another host.
  if (!config.settings.cookieData.empty() &&
      atOrigin(request.url, config.settings.origin)) {
    o.set(CURLOPT_COOKIE, config.settings.cookieData.c_str());
  }
  o.set(CURLOPT_PROXY, request.proxy.curlProxy.c_str());
  void* exchange = &ex;
  o.set(CURLOPT_HEADERDATA, exchange);
  o.set(CURLOPT_WRITEDATA, exchange);
  o.set(CURLOPT_XFERINFODATA, exchange);
  o.set(CURLOPT_SSL_CTX_DATA, exchange);
  o.set(CURLOPT_PREREQDATA, exchange);
  ex.start = ex.lastByte = Clock::now();
  return o.err();
}

void resetHandle(CURL* h) {
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  curl_easy_reset(h);
}

// The body of a response that arrived whole, its gzip stream checked to
// its end.
FetchResult finishBody(Exchange& ex) {
  FetchResult out;
  if (ex.gzip) {
    out.err = ex.gzip->finish();
  }
  if (stillEncoded(ex)) {
    out.undecodedCoding = ex.codings;
  }
  out.body = std::move(ex.body);
  return out;
}
