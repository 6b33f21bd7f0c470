#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Many more items than fit pass in their order, and the taker sees the end
// only after the last of them.
TEST(BoundedQueueTest, HandsEveryItemOverInOrderThroughASmallQueue) {
  BoundedQueue<int> queue(2);
  std::thread giver([&] {
    for (int i = 0; i < 10000; ++i) {
      EXPECT_TRUE(queue.put(i));
    }
    queue.close();
  });
  std::vector<int> taken;
  while (std::optional<int> item = queue.take()) {
    taken.push_back(*item);
  }
  giver.join();
  ASSERT_EQ(taken.size(), 10000u);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(taken[i], i);
  }
  EXPECT_FALSE(queue.take());
}

// A taker that fails frees a giver waiting on a full queue: put gives up
// instead of waiting for ever.
TEST(BoundedQueueTest, AbandonFreesAGiverWaitingForRoom) {
  BoundedQueue<int> queue(1);
  ASSERT_TRUE(queue.put(1));
  bool second = true;
  std::thread giver([&] { second = queue.put(2); });
  queue.abandon();
  giver.join();
  EXPECT_FALSE(second);
  EXPECT_FALSE(queue.put(3));
}

}  // namespace
