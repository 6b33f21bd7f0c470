#ifndef BOOKLIST_SRC_HTTP_TRANSFER_ENGINE_H_
#define BOOKLIST_SRC_HTTP_TRANSFER_ENGINE_H_

// Several fetches under way at once: what the fetch-ahead needs of an HTTP
// client. Each fetch is one httpGet, redirects and all, under an id the
// caller chooses. The caller bounds the body each fetch may hold while it
// is under way, so that fetches ahead of need cannot fill the memory.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/fetch_result.h"

class TransferEngine {
 public:
  // An allowance without a bound of its own: the body may grow up to the
  // client's cap on any body.
  static constexpr size_t Unbounded = SIZE_MAX;

  virtual ~TransferEngine() = default;

  // Starts fetching `url` under `id`. Once its decoded body holds
  // `allowed` bytes (a fetch may pass that by one decoding step, less than
  // PauseSlack), the fetch pauses, neither reading nor decoding more, until
  // allow() raises the allowance.
  virtual void start(uint64_t id, const std::string& url, size_t allowed) = 0;

  // Raises the allowance of the fetch under `id`, if it is still under way;
  // a fetch paused at its old allowance goes on.
  virtual void allow(uint64_t id, size_t allowed) = 0;

  // True while the fetch under `id` is paused at its allowance.
  virtual bool paused(uint64_t id) const = 0;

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

// How far past its allowance a fetch's body may grow: one step of decoding,
// which stops within a piece or two of text however dense the gzip.
inline constexpr size_t PauseSlack = size_t{128} << 10;

#endif  // BOOKLIST_SRC_HTTP_TRANSFER_ENGINE_H_
