#include "http/page_fetcher.h"

#include <curl/curl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/quote_text.h"
#include "http/content_length.h"
#include "http/curl_checked.h"
#include "http/gzip_decoder.h"
#include "http/speed_floor.h"
#include "http/tls_failure.h"
#include "http/transfer_cause.h"
#include "http/transfer_engine.h"
#include "net/proxy_choice.h"
#include "net/url_reference.h"

namespace {

constexpr int MaxRequests = 10;  // per fetch: the first and nine redirects
constexpr size_t MaxBodyBytes = size_t{256} << 20;
// A redirect's body is read to its end so the connection serves again,
// unless it is long enough that a new connection is cheaper.
constexpr size_t MaxDroppedRedirectBody = size_t{64} << 10;
// Attempts for an HTTP/2 request that the server did not take, each with
// at most MaxSendsPerAttempt sends: libcurl sends a request again at once
// on a new connection when a stream is refused or a reused connection dies
// unanswered, and up to five times; the sends beyond the first resend wait
// for our pauses instead, so a busy server is not hit in a burst.
constexpr int MaxRefusedAttempts = 3;
constexpr int MaxSendsPerAttempt = 2;
// Blocks at least this large are mapped on their own while the parallel
// client is in use.
constexpr size_t LargeBlock = size_t{256} << 10;
// The longest poll of the parallel client while transfers are under way.
constexpr std::chrono::milliseconds PendingTransferPoll{10};

using Clock = std::chrono::steady_clock;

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

// One request of a fetch.
struct Request {
  std::string url;      // as the fetch knows it, user information and all
  std::string referer;  // "" for none
  int number = 1;       // 1 for the fetch's first request, 2 after a redirect
  std::string host;     // the host of `url`
  ProxyChoice proxy;
};

// What one transfer of a request saw, filled in by libcurl's callbacks. It
// must stay in place from the set-up of its transfer to the transfer's end.
struct Exchange {
  explicit Exchange(const FetchLimits& l) : limits(l) {}

  const FetchLimits limits;
  CurlSlist headers;  // the request's header fields, which libcurl reads

  // The head of the current response; reset by every status line, so the
  // interim 1xx heads are forgotten.
  long status = 0;
  std::optional<std::string> location;  // the raw value, as received
  std::string contentEncoding;
  std::string retryAfter;
  std::optional<uint64_t> contentLength;
  size_t headBytes = 0;    // of every head of the response, interim ones too
  bool finalHead = false;  // the final response's head is complete
  bool anyByte = false;    // any byte of a response arrived
  int sends = 0;  // times libcurl sent the request, on a connection it had
  bool notTaken = false;  // stopped before a send beyond the allowed ones

  // Body handling, decided when the final head is complete.
  bool dropBody = false;  // a redirect that will be followed
  size_t droppedBytes = 0;
  std::unique_ptr<GzipDecoder> gzip;  // its zlib stream must not move
  std::string body;
  // The parallel client's allowance for the body: past it the transfer
  // pauses, keeping the input it read but did not decode in `heldBack`.
  size_t holdLimit = SIZE_MAX;
  std::string heldBack;
  bool paused = false;

  // Our own reason for ending the transfer early, in our words.
  StopReason stop = StopReason::None;
  std::string stopText;

  // Clocks for the stall, head and TLS handshake limits, and the body's
  // pace, measured from the end of the final head.
  Clock::time_point lastByte;
  std::optional<Clock::time_point> tlsStart;
  Clock::time_point start;
  std::optional<Clock::time_point> sent;  // the latest send of the request
  std::optional<SpeedFloor> bodyPace;

  TlsObservation tls;
};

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
  } else if (equalsIgnoreCase(name, "retry-after") && ex->retryAfter.empty()) {
    ex->retryAfter = std::string(value);
  } else if (equalsIgnoreCase(name, "content-length") && ex->status >= 200 &&
             !takeContentLength(ex, value)) {
    return 0;
  }
  return len;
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

// What every request of a client shares.
struct ClientConfig {
  FetchSettings settings;
  // The trusted roots that SSL_CERT_FILE and SSL_CERT_DIR name, if any.
  std::string caFile;
  std::string caDir;
  // The cookies of settings.cookieFile, and those the site sets, for both
  // clients; null without a cookie file.
  CurlShare cookies;
};

// Loads `path`, a cookie file, into the share `cookies` once: each request
// then finds them there rather than reading the file again.
Error loadCookies(CURLSH* cookies, const std::string& path) {
  CurlEasy loader(curl_easy_init());
  if (!loader) {
    return Error("cannot set up the HTTP client");
  }
  CurlOptions o(loader.get());
  o.set(CURLOPT_SHARE, cookies);
  o.set(CURLOPT_COOKIEFILE, path.c_str());
  o.set(CURLOPT_COOKIELIST, "RELOAD");
  return o.err();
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
  // still those of the environment.
  const std::string& siteRoots =
      config.settings.caFile.empty() ? config.caFile : config.settings.caFile;
  if (!siteRoots.empty()) {
    o.set(CURLOPT_CAINFO, siteRoots.c_str());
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

// Puts on `h`, a handle fresh from curl_easy_init or curl_easy_reset,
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

// What a finished transfer calls for.
struct Step {
  enum class Kind { Follow, Final, NotTaken };
  Kind kind = Kind::Final;
  std::string nextUrl;  // Follow: the address to request next
  std::string referer;  // Follow: the Referer it carries, "" for none
  FetchResult result;   // Final
};

// A request that failed before its response began: no body, and the
// address it was sent to with the cause.
FetchResult requestFailed(std::string_view address,
                          const TransferCause& cause) {
  FetchResult out;
  out.err = Error("Get " + redactUserInfo(address) + ": " + cause.text);
  out.transient = cause.transient;
  out.untrustedIssuer = cause.untrustedIssuer;
  return out;
}

// The fetch ends with `result`, which carries the status of the response
// head in `ex`, if one was complete.
Step finalStep(FetchResult result, const Exchange& ex) {
  if (ex.finalHead) {
    result.status = ex.status;
    result.retryAfter = ex.retryAfter;
  }
  return Step{Step::Kind::Final, "", "", std::move(result)};
}

// The server did not take `request` in MaxRefusedAttempts attempts: the
// fetch fails, with what was read of a response head.
Step refusedTooOften(const Request& request, const Exchange& ex) {
  return finalStep(
      requestFailed(request.url,
                    {"server did not take the request in " +
                         std::to_string(MaxRefusedAttempts) + " attempts",
                     true}),
      ex);
}

// The pause before sending again a request the server did not take, after
// `attempt` attempts.
std::chrono::milliseconds refusedPause(int attempt) {
  return std::chrono::milliseconds(100 << attempt);
}

// The body of a response that arrived whole, its gzip stream checked to
// its end.
FetchResult finishBody(Exchange& ex) {
  FetchResult out;
  if (ex.gzip) {
    out.err = ex.gzip->finish();
  }
  out.body = std::move(ex.body);
  return out;
}

// The end of a transfer that failed, or whose response head broke off.
Step failedTransfer(CURL* h, CURLcode rc, const char* errorBuffer, Exchange& ex,
                    const Request& request) {
  TransferFailure f;
  Error err = infoLong(h, CURLINFO_OS_ERRNO, "CURLINFO_OS_ERRNO", &f.osErrno);
  if (err.ok()) {
    err = infoLong(h, CURLINFO_HTTP_CONNECTCODE, "CURLINFO_HTTP_CONNECTCODE",
                   &f.connectCode);
  }
  if (!err.ok()) {
    return finalStep(requestFailed(request.url, {err.text(), false}), ex);
  }
  f.code = rc;
  f.stop = ex.stop;
  f.stopText = ex.stopText;
  f.detail = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
  f.requestSent = ex.sends > 0;
  f.anyByte = ex.anyByte;
  f.finalHead = ex.finalHead;
  f.tls = ex.tls;
  f.host = request.host;
  f.proxy = request.proxy.shown;
  TransferCause cause = causeOf(f);
  if (!ex.finalHead) {
    return finalStep(requestFailed(request.url, cause), ex);
  }
  // The response had begun: a body error, reported without the request's
  // address, with the text that came before it.
  FetchResult out;
  out.body = std::move(ex.body);
  out.err = Error(cause.text);
  out.transient = cause.transient;
  return finalStep(std::move(out), ex);
}

// The fetch ends at the redirect in `ex`, which cannot be followed.
Step unfollowable(const Exchange& ex, std::string_view address,
                  std::string cause) {
  return finalStep(requestFailed(address, {std::move(cause), false}), ex);
}

// The step after a redirect with a Location, or a 301, 302 or 303 without.
Step redirectStep(const Exchange& ex, const Request& request) {
  if (!ex.location) {
    return unfollowable(
        ex, request.url,
        std::to_string(ex.status) + " response missing Location header");
  }
  if (request.number == MaxRequests) {
    return unfollowable(ex, *ex.location, "stopped after 10 redirects");
  }
  auto [next, err] = resolveLocation(request.url, *ex.location);
  if (!err.ok()) {
    return unfollowable(ex, request.url,
                        "failed to parse Location header " +
                            quoteText(*ex.location) + ": " + err.text());
  }
  // No Referer leaves an https page for an http one.
  bool downgrade = schemeOf(request.url) == "https" && schemeOf(next) == "http";
  Step step;
  step.kind = Step::Kind::Follow;
  step.referer = downgrade ? std::string() : refererFor(request.url);
  step.nextUrl = std::move(next);
  return step;
}

// Reads the transfer of `request` on `h`, which ended with `rc`.
Step interpretTransfer(CURL* h, CURLcode rc, const char* errorBuffer,
                       Exchange& ex, const Request& request) {
  // An HTTP/2 request that the server did not take (its stream refused
  // again and again, a GOAWAY that leaves it out, a connection gone
  // unusable) may be sent again. A stream reset for any other reason was
  // taken: that failure is reported.
  if (ex.notTaken || (rc == CURLE_HTTP2 && !ex.anyByte)) {
    return Step{Step::Kind::NotTaken, "", "", {}};
  }
  // A redirect to follow needs its head only: what becomes of its body,
  // dropped for being long or broken off, changes nothing. A head that
  // broke off before its blank line passes with libcurl as a whole
  // response without a body; it is a broken one.
  const bool redirectReady = ex.finalHead && ex.dropBody;
  if ((rc != CURLE_OK && !redirectReady) || !ex.finalHead) {
    return failedTransfer(h, rc, errorBuffer, ex, request);
  }
  // A 307 or 308 without Location has nothing to follow: it is the final
  // response.
  const bool follow = isRedirect(ex.status) &&
                      (ex.location || (ex.status != 307 && ex.status != 308));
  if (!follow) {
    return finalStep(finishBody(ex), ex);
  }
  return redirectStep(ex, request);
}

struct PlannedRequest {
  Request request;
  Error err;
};

// Request `number` of a fetch, for `url`, through the proxy that the
// environment chooses for it; or, with `url` kept, why it cannot be sent.
PlannedRequest planRequest(const ProxyEnv& env, std::string url,
                           std::string referer, int number) {
  PlannedRequest out;
  Request& request = out.request;
  request.url = std::move(url);
  request.referer = std::move(referer);
  request.number = number;
  auto [target, err] = parseUrl(request.url);
  if (!err.ok()) {
    out.err = err;
    return out;
  }
  if (target.scheme != "http" && target.scheme != "https") {
    out.err = Error("unsupported protocol scheme " + quoteText(target.scheme));
    return out;
  }
  request.proxy = chooseProxy(env, target.scheme, target.host, target.port);
  if (!request.proxy.err.ok()) {
    out.err = request.proxy.err;
    return out;
  }
  request.host = std::move(target.host);
  return out;
}

}  // namespace

// The sequential client: one easy handle, whose connection cache carries
// the connections from one fetch to the next.
class FetcherRuntime::Client {
 public:
  explicit Client(FetchSettings settings);
  FetchResult get(const std::string& url);

  const ClientConfig& config() const { return config_; }
  // Reads the cookie file of the settings, if any.
  Error setUpCookies();
  // The proxy environment, read at the first request of either client.
  const ProxyEnv& proxyEnv() {
    if (!proxyEnv_) {
      proxyEnv_ = readProxyEnv();
    }
    return *proxyEnv_;
  }

 private:
  // Sends `request`, again after a pause while the server does not take it.
  Step send(const Request& request);

  CurlEasy easy_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  ClientConfig config_;
  std::optional<ProxyEnv> proxyEnv_;  // read at the first request
};

FetcherRuntime::Client::Client(FetchSettings settings)
    : easy_(curl_easy_init()) {
  config_.settings = std::move(settings);
  // The trusted roots: the system's, or those that SSL_CERT_FILE and
  // SSL_CERT_DIR name, as OpenSSL-based tools take them.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr) {
    config_.caFile = file;
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr) {
    config_.caDir = dir;
  }
}

Error FetcherRuntime::Client::setUpCookies() {
  const std::string& path = config_.settings.cookieFile;
  if (path.empty()) {
    return Error();
  }
  // libcurl passes over a cookie file it cannot read without a word.
  if (::access(path.c_str(), R_OK) != 0) {
    return fileError("read cookie file", path, errno);
  }
  config_.cookies.reset(curl_share_init());
  if (!config_.cookies ||
      curl_share_setopt(config_.cookies.get(), CURLSHOPT_SHARE,
                        CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
    return Error("cannot set up the cookie store");
  }
  return loadCookies(config_.cookies.get(), path);
}

FetchResult FetcherRuntime::Client::get(const std::string& firstUrl) {
  if (!easy_) {
    return requestFailed(firstUrl, {"cannot set up the HTTP client", false});
  }
  const ProxyEnv& env = proxyEnv();
  std::string url = firstUrl;
  std::string referer;
  for (int number = 1;; ++number) {
    auto [request, err] =
        planRequest(env, std::move(url), std::move(referer), number);
    if (!err.ok()) {
      return requestFailed(request.url, {err.text(), false});
    }
    Step step = send(request);
    if (step.kind == Step::Kind::Final) {
      return std::move(step.result);
    }
    url = std::move(step.nextUrl);
    referer = std::move(step.referer);
  }
}

Step FetcherRuntime::Client::send(const Request& request) {
  CURL* h = easy_.get();
  for (int attempt = 1;; ++attempt) {
    Exchange ex(config_.settings.limits);
    Error err = setUpRequest(h, errorBuffer_, config_, request, ex);
    Step step;
    if (err.ok()) {
      CURLcode rc = curl_easy_perform(h);
      step = interpretTransfer(h, rc, errorBuffer_, ex, request);
    } else {
      step = finalStep(requestFailed(request.url, {err.text(), false}), ex);
    }
    // Back to a fresh handle, which keeps its connections but no pointer
    // into `ex`. libcurl also counts its silent resends on the handle, for
    // the handle's whole life: after five in all, spread over any number of
    // fetches, it would fail the next one that needs a resend.
    curl_easy_reset(h);
    if (step.kind != Step::Kind::NotTaken) {
      return step;
    }
    if (attempt == MaxRefusedAttempts) {
      return refusedTooOften(request, ex);
    }
    std::this_thread::sleep_for(refusedPause(attempt));
  }
}

namespace {

struct CurlMultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

// "<what>: <libcurl's text for rc>" for a multi call that failed.
Error multiError(std::string_view what, CURLMcode rc) {
  return Error(std::string(what) + ": " + curl_multi_strerror(rc));
}

// The parallel client: fetches under way at once on one multi handle, whose
// connection cache they share. Each fetch goes request by request as the
// sequential client's does: the same set-up, the same reading of a finished
// transfer, the same redirect step; a request the server did not take is
// sent again after the same pauses, measured by a timer here.
class ParallelClient : public TransferEngine {
 public:
  ParallelClient(const ClientConfig& config, ProxyEnv env, int parallel);
  ~ParallelClient() override;

  void start(uint64_t id, const std::string& url, size_t allowed) override;
  void allow(uint64_t id, size_t allowed) override;
  bool paused(uint64_t id) const override;
  void cancel(uint64_t id) override;
  std::vector<Finished> wait(std::chrono::milliseconds timeout) override;

  // Empty when the multi handle could be set up.
  const Error& setUpError() const { return setUpError_; }

 private:
  struct Fetch {
    uint64_t id = 0;
    Request request;
    CurlEasy easy;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<Exchange> ex;  // the transfer under way, or the last
    int attempt = 1;  // of the current request, counting refused sends
    std::optional<Clock::time_point> resendAt;   // paused after a refusal
    bool added = false;                          // on the multi handle
    size_t allowed = TransferEngine::Unbounded;  // body held at most
    // The transfer ended with this while input waited in ex->heldBack.
    std::optional<CURLcode> endedWithHeldBack;
  };

  Error send(Fetch& f);
  void detach(Fetch& f);
  void end(Fetch& f, FetchResult result);
  void transferEnded(Fetch& f, CURLcode rc);
  void resendDue(Clock::time_point now);
  std::chrono::milliseconds untilResend(std::chrono::milliseconds timeout,
                                        Clock::time_point now) const;
  void perform();
  void failAll(const Error& err);
  void release(Fetch& f);

  const size_t maxIdle_;
  const ClientConfig& config_;
  ProxyEnv env_;
  CurlMulti multi_;
  Error setUpError_;
  std::map<uint64_t, std::unique_ptr<Fetch>> fetches_;
  std::vector<Finished> finished_;
  // Handles of fetches that ended, reset for the next: a fresh one costs
  // more than a reset, on every request.
  std::vector<CurlEasy> idle_;
};

ParallelClient::ParallelClient(const ClientConfig& config, ProxyEnv env,
                               int parallel)
    : maxIdle_(static_cast<size_t>(parallel)),
      config_(config),
      env_(std::move(env)),
      multi_(curl_multi_init()) {
  if (!multi_) {
    setUpError_ = Error("cannot set up the parallel HTTP client");
    return;
  }
#ifdef __GLIBC__
  // Bodies ahead grow and go in large steps. glibc raises its threshold for
  // mapping a block of its own to the size of every large block freed, and
  // keeps smaller ones in a heap it seldom gives back: a fixed threshold
  // returns each large body to the system as it goes.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(LargeBlock));
#endif
  // Over HTTP/2 the fetches share one connection to a host; over HTTP/1.1
  // no more than `parallel` connections to it are open.
  CURLMcode rc = curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING,
                                   static_cast<long>(CURLPIPE_MULTIPLEX));
  if (rc == CURLM_OK) {
    rc = curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                           static_cast<long>(parallel));
  }
  if (rc != CURLM_OK) {
    setUpError_ = multiError("set up the parallel HTTP client", rc);
  }
}

ParallelClient::~ParallelClient() {
  // Every easy handle leaves the multi handle before either goes.
  for (auto& [id, f] : fetches_) {
    detach(*f);
  }
}

void ParallelClient::start(uint64_t id, const std::string& url,
                           size_t allowed) {
  auto f = std::make_unique<Fetch>();
  f->id = id;
  f->allowed = allowed;
  auto [request, err] = planRequest(env_, url, "", 1);
  f->request = std::move(request);
  Fetch& fetch = *f;
  fetches_[id] = std::move(f);
  if (!err.ok()) {
    end(fetch, requestFailed(url, {err.text(), false}));
    return;
  }
  if (idle_.empty()) {
    fetch.easy.reset(curl_easy_init());
  } else {
    fetch.easy = std::move(idle_.back());
    idle_.pop_back();
  }
  Error err2 =
      fetch.easy ? send(fetch) : Error("cannot set up the HTTP client");
  if (!err2.ok()) {
    end(fetch, requestFailed(url, {err2.text(), false}));
  }
}

// Puts the fetch's current request on its handle and the handle on the
// multi handle.
Error ParallelClient::send(Fetch& f) {
  CURL* h = f.easy.get();
  f.ex = std::make_unique<Exchange>(config_.settings.limits);
  f.ex->holdLimit = f.allowed;
  Error err = setUpRequest(h, f.errorBuffer, config_, f.request, *f.ex);
  CurlOptions o(h);
  // Wait for a connection that may carry this request too, rather than
  // open another beside it.
  o.set(CURLOPT_PIPEWAIT, 1L);
  void* fetch = &f;
  o.set(CURLOPT_PRIVATE, fetch);
  if (err.ok()) {
    err = o.err();
  }
  if (!err.ok()) {
    return err;
  }
  CURLMcode rc = curl_multi_add_handle(multi_.get(), h);
  if (rc != CURLM_OK) {
    return multiError("start a request", rc);
  }
  f.added = true;
  return Error();
}

void ParallelClient::detach(Fetch& f) {
  if (f.added) {
    // Removing a handle the multi handle holds cannot fail.
    (void)curl_multi_remove_handle(multi_.get(), f.easy.get());
    f.added = false;
  }
}

void ParallelClient::end(Fetch& f, FetchResult result) {
  finished_.push_back({f.id, std::move(result)});
  release(f);
}

// The fetch is over: its handle waits for the next, and the fetch goes.
void ParallelClient::release(Fetch& f) {
  detach(f);
  // A handle left paused by libcurl goes: a reset might not lift the pause.
  const bool pausedByLibcurl = f.ex && f.ex->paused && !f.endedWithHeldBack;
  if (f.easy && !pausedByLibcurl && idle_.size() < maxIdle_) {
    curl_easy_reset(f.easy.get());
    idle_.push_back(std::move(f.easy));
  }
  fetches_.erase(f.id);
}

void ParallelClient::cancel(uint64_t id) {
  auto it = fetches_.find(id);
  if (it != fetches_.end()) {
    release(*it->second);
  }
  std::erase_if(finished_, [id](const Finished& f) { return f.id == id; });
}

void ParallelClient::allow(uint64_t id, size_t allowed) {
  auto it = fetches_.find(id);
  if (it == fetches_.end()) {
    return;
  }
  Fetch& f = *it->second;
  f.allowed = std::max(f.allowed, allowed);
  if (!f.ex) {
    return;
  }
  Exchange& ex = *f.ex;
  ex.holdLimit = f.allowed;
  if (!ex.paused) {
    return;
  }
  if (!ex.heldBack.empty()) {
    std::optional<size_t> taken = takeBody(&ex, ex.heldBack);
    if (!taken) {
      // The held-back input does not decode: the transfer ends with that.
      detach(f);
      transferEnded(f, CURLE_WRITE_ERROR);
      return;
    }
    ex.heldBack.erase(0, *taken);
    if (!ex.heldBack.empty()) {
      return;  // still at the allowance
    }
  }
  ex.paused = false;
  if (f.endedWithHeldBack) {
    CURLcode rc = *f.endedWithHeldBack;
    f.endedWithHeldBack.reset();
    transferEnded(f, rc);
    return;
  }
  if (f.added) {
    // libcurl hands over the piece it kept, here or at its next perform. A
    // pause cannot fail to lift on a handle the multi handle holds.
    (void)curl_easy_pause(f.easy.get(), CURLPAUSE_CONT);
  }
}

bool ParallelClient::paused(uint64_t id) const {
  auto it = fetches_.find(id);
  return it != fetches_.end() && it->second->ex && it->second->ex->paused;
}

// The transfer of the fetch's current request is over: the fetch ends,
// follows a redirect, or sends the request again later.
void ParallelClient::transferEnded(Fetch& f, CURLcode rc) {
  detach(f);
  if (rc == CURLE_OK && !f.ex->heldBack.empty()) {
    // The last input waits for a larger allowance; so does the end.
    f.endedWithHeldBack = rc;
    return;
  }
  CURL* h = f.easy.get();
  Step step = interpretTransfer(h, rc, f.errorBuffer, *f.ex, f.request);
  if (step.kind == Step::Kind::Final) {
    end(f, std::move(step.result));  // keeps the handle, reset, for the next
    return;
  }
  // A fresh handle for the next request: see Client::send.
  curl_easy_reset(h);
  if (step.kind == Step::Kind::NotTaken) {
    if (f.attempt == MaxRefusedAttempts) {
      end(f, refusedTooOften(f.request, *f.ex).result);
      return;
    }
    f.resendAt = Clock::now() + refusedPause(f.attempt);
    ++f.attempt;
    return;
  }
  auto [request, err] =
      planRequest(env_, std::move(step.nextUrl), std::move(step.referer),
                  f.request.number + 1);
  if (!err.ok()) {
    end(f, requestFailed(request.url, {err.text(), false}));
    return;
  }
  f.request = std::move(request);
  f.attempt = 1;
  Error err2 = send(f);
  if (!err2.ok()) {
    end(f, requestFailed(f.request.url, {err2.text(), false}));
  }
}

void ParallelClient::resendDue(Clock::time_point now) {
  std::vector<Fetch*> due;
  for (auto& [id, f] : fetches_) {
    if (f->resendAt && *f->resendAt <= now) {
      due.push_back(f.get());
    }
  }
  for (Fetch* f : due) {
    f->resendAt.reset();
    Error err = send(*f);
    if (!err.ok()) {
      end(*f, requestFailed(f->request.url, {err.text(), false}));
    }
  }
}

std::chrono::milliseconds ParallelClient::untilResend(
    std::chrono::milliseconds timeout, Clock::time_point now) const {
  for (const auto& [id, f] : fetches_) {
    if (f->resendAt) {
      timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(
                                      *f->resendAt - now));
    }
  }
  return std::max(timeout, std::chrono::milliseconds(0));
}

// Lets libcurl work on every transfer, and reads the ones that ended.
void ParallelClient::perform() {
  int running = 0;
  CURLMcode rc = curl_multi_perform(multi_.get(), &running);
  if (rc != CURLM_OK) {
    failAll(multiError("run the transfers", rc));
    return;
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    char* fetch = nullptr;
    if (msg->msg == CURLMSG_DONE &&
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &fetch) ==
            CURLE_OK &&
        fetch != nullptr) {
      transferEnded(*reinterpret_cast<Fetch*>(fetch), msg->data.result);
    }
  }
}

// The multi handle is broken: every fetch under way fails with it.
void ParallelClient::failAll(const Error& err) {
  while (!fetches_.empty()) {
    Fetch& f = *fetches_.begin()->second;
    end(f, requestFailed(f.request.url, {err.text(), false}));
  }
}

std::vector<TransferEngine::Finished> ParallelClient::wait(
    std::chrono::milliseconds timeout) {
  resendDue(Clock::now());
  // Requests added since the last call are sent first: a poll before that
  // would wait for sockets that do not exist yet, the whole timeout long.
  perform();
  if (finished_.empty()) {
    // The poll wakes for the sockets, libcurl's own timers and ours; with
    // nothing under way it waits out the caller's timeout, as a sleep. A
    // transfer waiting for a connection to take it on is woken by no socket
    // of its own, so while any is under way the poll is kept short.
    if (!fetches_.empty()) {
      timeout = std::min(timeout, PendingTransferPoll);
    }
    int ignored = 0;
    CURLMcode rc = curl_multi_poll(
        multi_.get(), nullptr, 0,
        static_cast<int>(untilResend(timeout, Clock::now()).count()), &ignored);
    if (rc != CURLM_OK) {
      failAll(multiError("wait for the network", rc));
    } else {
      resendDue(Clock::now());
      perform();
    }
  }
  std::vector<Finished> out = std::move(finished_);
  finished_.clear();
  return out;
}

}  // namespace

FetcherRuntime::FetcherRuntime(FetchSettings settings) {
  // A libcurl built with several TLS backends is asked for OpenSSL; one
  // with a single backend tells whether that is OpenSSL.
  CURLsslset chosen =
      curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
  CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    startError_ =
        Error(std::string("cannot start libcurl: ") + curl_easy_strerror(rc));
    return;
  }
  libcurlStarted_ = true;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  startError_ = tlsBackendError(
      info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "");
  // Too late: libcurl was started before, with the backend that its
  // version text names.
  if (startError_.ok() && chosen != CURLSSLSET_OK &&
      chosen != CURLSSLSET_TOO_LATE) {
    startError_ = Error("libcurl cannot switch to its OpenSSL backend");
  }
  if (startError_.ok()) {
    client_ = std::make_unique<Client>(std::move(settings));
    startError_ = client_->setUpCookies();
    if (!startError_.ok()) {
      client_.reset();
    }
  }
}

FetcherRuntime::~FetcherRuntime() {
  // The client's handle goes before libcurl's global state.
  client_.reset();
  if (libcurlStarted_) {
    curl_global_cleanup();
  }
}

FetchResult FetcherRuntime::httpGet(const std::string& url) {
  if (!client_) {
    return requestFailed(url, {startError_.text(), false});
  }
  return client_->get(url);
}

std::unique_ptr<TransferEngine> FetcherRuntime::parallelEngine(int parallel,
                                                               Error* err) {
  if (!client_) {
    *err = startError_;
    return nullptr;
  }
  auto engine = std::make_unique<ParallelClient>(client_->config(),
                                                 client_->proxyEnv(), parallel);
  if (!engine->setUpError().ok()) {
    *err = engine->setUpError();
    return nullptr;
  }
  return engine;
}
