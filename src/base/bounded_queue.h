#ifndef BOOKLIST_SRC_BASE_BOUNDED_QUEUE_H_
#define BOOKLIST_SRC_BASE_BOUNDED_QUEUE_H_

// Items handed from one thread to another in their order, at most
// `capacity` waiting: the giver waits while the queue is full, so what is
// in flight stays bounded however much passes through.
//
//   BoundedQueue<Batch> queue(4);
//   // giver:                          // taker:
//   if (!queue.put(std::move(b))) ...  while (auto b = queue.take()) ...
//   queue.close();                     queue.abandon();  // on a failure

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds `item` once there is room. False, the item dropped, when the
  // taker abandoned the queue.
  bool put(T item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock,
                  [&] { return abandoned_ || items_.size() < capacity_; });
    if (abandoned_) {
      return false;
    }
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // The next item, once there is one; none when the giver closed the queue
  // and every item was taken.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) {
      return std::nullopt;
    }
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    changed_.notify_all();
    return out;
  }

  // The giver puts nothing more.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // The taker takes nothing more: what waits is dropped, and put gives up.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    items_.clear();
    changed_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool closed_ = false;
  bool abandoned_ = false;
};

#endif  // BOOKLIST_SRC_BASE_BOUNDED_QUEUE_H_
