#ifndef BOOKLIST_SRC_HTTP_TRANSFER_ENGINE_H_
#define BOOKLIST_SRC_HTTP_TRANSFER_ENGINE_H_

// Several fetches under way at once: what the fetch-ahead needs of an HTTP
// client. Each fetch is one httpGet, redirects and all, under an id the
// caller chooses.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "http/page_fetcher.h"

class TransferEngine {
 public:
  virtual ~TransferEngine() = default;

  // Starts fetching `url` under `id`.
  virtual void start(uint64_t id, const std::string& url) = 0;

  // Abandons the fetch under `id`, if it is still under way; it is never
  // reported.
  virtual void cancel(uint64_t id) = 0;

  struct Finished {
    uint64_t id;
    FetchResult result;
  };
  // Waits at most `timeout` for fetches to end, and returns those that
  // ended, in the order they did.
  virtual std::vector<Finished> wait(std::chrono::milliseconds timeout) = 0;
};

#endif  // BOOKLIST_SRC_HTTP_TRANSFER_ENGINE_H_
