#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "quillet/core/OrderedCalls.h"

namespace quillet {
namespace {

TEST(OrderedCallsTest, CallsRunInTheOrderAddedAndACallsOwnAdditionsAfterIt) {
  OrderedCalls calls;
  std::vector<int> made;
  calls.add([&] {
    made.push_back(1);
    // Added and run from inside a call: left to the run under way, after what is queued.
    calls.add([&] { made.push_back(3); });
    calls.run();
    made.push_back(2);
  });
  calls.add([&] { made.push_back(4); });
  calls.run();
  EXPECT_EQ(made, (std::vector<int>{1, 2, 4, 3}));
  calls.run();  // nothing left
  EXPECT_EQ(made.size(), 4u);
}

TEST(OrderedCallsTest, ConcurrentRunsMakeEveryCallOnceAndOneAtATime) {
  constexpr int kPerThread = 2000;
  OrderedCalls calls;
  std::mutex orderMutex;
  std::vector<int> made;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  const auto produce = [&](int base) {
    for (int i = 0; i < kPerThread; ++i) {
      {
        // The owner's lock: what is added under it keeps its order.
        std::lock_guard lock(orderMutex);
        calls.add([&, value = base + i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          made.push_back(value);
          inside.fetch_sub(1);
        });
      }
      calls.run();
    }
  };
  std::thread first(produce, 0);
  std::thread second(produce, kPerThread);
  first.join();
  second.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(made.size(), 2u * kPerThread);
  // Each producer's calls were made in its own order.
  int lastFirst = -1;
  int lastSecond = kPerThread - 1;
  for (const int value : made) {
    int& last = value < kPerThread ? lastFirst : lastSecond;
    EXPECT_EQ(value, last + 1);
    last = value;
  }
}

}  // namespace
}  // namespace quillet
