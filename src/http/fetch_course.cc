#include "http/fetch_course.h"

#include <utility>

#include "base/quote_text.h"
#include "net/url_reference.h"

namespace {

constexpr int MaxRequests = 10;  // per fetch: the first and nine redirects
// Attempts for an HTTP/2 request that the server did not take, each with
// at most two sends (see the exchange): libcurl sends a request again at
// once on a new connection when a stream is refused or a reused connection
// dies unanswered, and up to five times; the sends beyond the first resend
// wait for our pauses instead, so a busy server is not hit in a burst.
constexpr int MaxRefusedAttempts = 3;

// What a finished transfer calls for.
struct Step {
  enum class Kind { Follow, Final, NotTaken };
  Kind kind = Kind::Final;
  std::string nextUrl;  // Follow: the address to request next
  std::string referer;  // Follow: the Referer it carries, "" for none
  FetchResult result;   // Final
};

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

// The end of a transfer that failed, or whose response head broke off.
Step failedTransfer(CURL* h, CURLcode rc, const char* errorBuffer, Exchange& ex,
                    const Request& request) {
  TransferFailure f;
  Error err = infoLong(h, CURLINFO_OS_ERRNO, "CURLINFO_OS_ERRNO", &f.osErrno);
  if (err.ok()) {
    err = infoLong(h, CURLINFO_HTTP_CONNECTCODE, "CURLINFO_HTTP_CONNECTCODE",
                   &f.connectCode);
  }
  if (err.ok()) {
    err =
        infoLong(h, CURLINFO_HEADER_SIZE, "CURLINFO_HEADER_SIZE", &f.headBytes);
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
  f.scheme = schemeOf(request.url);
  f.host = request.host;
  f.proxy = request.proxy.shown;
  TransferCause cause = causeOf(f);
  // The sign is told of the address the caller asked for; of one that a
  // redirect named, it would send the user to the wrong server.
  if (request.number != 1) {
    cause.schemeSign = SchemeSign::kNone;
  }
  if (!ex.finalHead) {
    return finalStep(requestFailed(request.url, cause), ex);
  }
  // The response had begun: a body error, reported without the request's
  // address, with the text that came before it.
  FetchResult out;
  out.body = std::move(ex.body);
  out.err = Error(cause.text);
  out.transient = cause.transient;
  out.failureKind = cause.kind;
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

// A request that failed before its response began: no body, and the
// address it was sent to with the cause.
FetchResult requestFailed(std::string_view address,
                          const TransferCause& cause) {
  FetchResult out;
  out.err = Error("Get " + redactUserInfo(address) + ": " + cause.text);
  out.transient = cause.transient;
  out.untrustedIssuer = cause.untrustedIssuer;
  out.failureKind = cause.kind;
  out.schemeSign = cause.schemeSign;
  return out;
}

FetchCourse::FetchCourse(const ProxyEnv& env, std::string url) : env_(env) {
  auto [request, err] = planRequest(env_, std::move(url), "", 1);
  request_ = std::move(request);
  if (!err.ok()) {
    result_ = requestFailed(request_.url, {err.text(), false});
  }
}

std::optional<std::chrono::milliseconds> FetchCourse::transferEnded(
    CURL* h, CURLcode rc, const char* errorBuffer, Exchange& ex) {
  Step step = interpretTransfer(h, rc, errorBuffer, ex, request_);
  switch (step.kind) {
    case Step::Kind::Final:
      result_ = std::move(step.result);
      return std::nullopt;
    case Step::Kind::NotTaken: {
      if (attempt_ == MaxRefusedAttempts) {
        result_ = refusedTooOften(request_, ex).result;
        return std::nullopt;
      }
      std::chrono::milliseconds pause = refusedPause(attempt_);
      ++attempt_;
      return pause;
    }
    case Step::Kind::Follow:
      break;
  }
  auto [request, err] =
      planRequest(env_, std::move(step.nextUrl), std::move(step.referer),
                  request_.number + 1);
  if (!err.ok()) {
    result_ = requestFailed(request.url, {err.text(), false});
    return std::nullopt;
  }
  request_ = std::move(request);
  attempt_ = 1;
  return std::nullopt;
}

void FetchCourse::failed(const Error& err) {
  result_ = requestFailed(request_.url, {err.text(), false});
}
