#ifndef BOOKLIST_SRC_HTTP_PARALLEL_CLIENT_H_
#define BOOKLIST_SRC_HTTP_PARALLEL_CLIENT_H_

// The parallel client: fetches under way at once on one libcurl multi
// handle, for fetching ahead (TransferEngine). Each goes its course as
// the sequential client's fetches go theirs (FetchCourse), on the same
// exchange; bodies pause at the allowance their fetch is given.
//
//   ParallelClient client(config, env, 8);
//   if (!client.setUpError().ok()) { ... }
//   client.start(1, url, TransferEngine::Unbounded);
//   for (auto& f : client.wait(100ms)) { ... f.id, f.result ... }

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/curl_checked.h"
#include "http/exchange.h"
#include "http/fetch_course.h"
#include "http/transfer_engine.h"
#include "net/proxy_choice.h"

struct CurlMultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

// Fetches under way at once on one multi handle, whose connection cache
// they share. `config` must outlive the client; `parallel` bounds the
// HTTP/1.1 connections to a host.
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
    std::optional<FetchCourse> course;  // its requests, redirects and all
    CurlEasy easy;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<Exchange> ex;  // the transfer under way, or the last
    std::optional<std::chrono::steady_clock::time_point>
        resendAt;                                // paused after a refusal
    bool added = false;                          // on the multi handle
    size_t allowed = TransferEngine::Unbounded;  // body held at most
    // The transfer ended with this while input waited in ex->heldBack.
    std::optional<CURLcode> endedWithHeldBack;
  };

  Error send(Fetch& f);
  void detach(Fetch& f);
  void end(Fetch& f, FetchResult result);
  void fail(Fetch& f, const Error& err);
  void transferEnded(Fetch& f, CURLcode rc);
  void resendDue(std::chrono::steady_clock::time_point now);
  std::chrono::milliseconds untilResend(
      std::chrono::milliseconds timeout,
      std::chrono::steady_clock::time_point now) const;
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

#endif  // BOOKLIST_SRC_HTTP_PARALLEL_CLIENT_H_
