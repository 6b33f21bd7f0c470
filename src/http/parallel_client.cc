#include "http/parallel_client.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Blocks at least this large are mapped on their own while the parallel
// client is in use.
constexpr size_t LargeBlock = size_t{256} << 10;
// The longest poll of the parallel client while transfers are under way.
constexpr std::chrono::milliseconds PendingTransferPoll{10};

// "<what>: <libcurl's text for rc>" for a multi call that failed.
Error multiError(std::string_view what, CURLMcode rc) {
  return Error(std::string(what) + ": " + curl_multi_strerror(rc));
}

}  // namespace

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
  f->course.emplace(env_, url);
  Fetch& fetch = *f;
  fetches_[id] = std::move(f);
  if (fetch.course->ended()) {
    end(fetch, fetch.course->takeResult());
    return;
  }
  if (idle_.empty()) {
    fetch.easy.reset(curl_easy_init());
  } else {
    fetch.easy = std::move(idle_.back());
    idle_.pop_back();
  }
  Error err = fetch.easy ? send(fetch) : Error("cannot set up the HTTP client");
  if (!err.ok()) {
    fail(fetch, err);
  }
}

// Puts the fetch's current request on its handle and the handle on the
// multi handle.
Error ParallelClient::send(Fetch& f) {
  CURL* h = f.easy.get();
  f.ex = std::make_unique<Exchange>(config_.settings.limits);
  f.ex->holdLimit = f.allowed;
  Error err =
      setUpRequest(h, f.errorBuffer, config_, f.course->request(), *f.ex);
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
    resetHandle(f.easy.get());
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
  std::optional<std::chrono::milliseconds> pause =
      f.course->transferEnded(h, rc, f.errorBuffer, *f.ex);
  if (f.course->ended()) {
    end(f, f.course->takeResult());  // keeps the handle, reset, for the next
    return;
  }
  // A fresh handle for the next request: see SequentialClient::get.
  resetHandle(h);
  if (pause) {
    f.resendAt = Clock::now() + *pause;
    return;
  }
  Error err = send(f);
  if (!err.ok()) {
    fail(f, err);
  }
}

// The fetch's request could not be set up or started: it ends so.
void ParallelClient::fail(Fetch& f, const Error& err) {
  f.course->failed(err);
  end(f, f.course->takeResult());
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
      fail(*f, err);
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
    fail(*fetches_.begin()->second, err);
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
