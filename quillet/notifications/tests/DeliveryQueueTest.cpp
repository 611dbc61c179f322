#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/SystemClock.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "quillet/notifications/DeliveryQueue.h"

namespace quillet::notifications {
namespace {

using namespace std::chrono_literals;

// With the queue the product makes: a thread exists only while a delivery is due.
TEST(DeliveryQueueTest, AQueueExistsOnlyWhileADeliveryIsDueAndRunsThemInDueOrder) {
  const auto clock = std::make_shared<platform::VirtualClock>();
  std::mutex mutex;
  std::vector<std::string> ran;
  const auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  const auto deliveries = DeliveryQueue::create("conditionalNotifications", clock);
  deliveries->after(10s, record("ten"));
  deliveries->after(5s, record("five"));
  deliveries->after(5s, record("five again"));
  EXPECT_FALSE(deliveries->hasQueue());
  clock->advance(5s);
  EXPECT_TRUE(platform::testing::waitUntil([&] { return !deliveries->hasQueue(); }));
  clock->advance(5s);
  EXPECT_TRUE(platform::testing::waitUntil([&] { return !deliveries->hasQueue(); }));
  std::lock_guard lock(mutex);
  EXPECT_THAT(ran, ::testing::ElementsAre("five", "five again", "ten"));
}

// Deliveries falling due while the one before finishes: the queue that one lets go must
// never be the queue the next is handed to. They fall due in threes, a little further
// apart from round to round, so that the end of one meets the hand-over of the next at
// every point of it.
TEST(DeliveryQueueTest, DeliveriesFallingDueTogetherOnTheSystemClockAllRun) {
  constexpr int kRounds = 20000;
  constexpr int kTogether = 3;
  const auto clock = std::make_shared<platform::SystemClock>();
  const auto deliveries = DeliveryQueue::create("conditionalNotifications", clock);
  // Shared with the deliveries, which may outlive a failed test.
  const auto ran = std::make_shared<std::atomic<int>>(0);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kTogether; ++i) {
      deliveries->after(std::chrono::microseconds(i * (round % 23)), [ran] { ++*ran; });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(round % 41));
  }
  EXPECT_TRUE(platform::testing::waitUntil([&] { return *ran == kRounds * kTogether; }));
  EXPECT_TRUE(platform::testing::waitUntil([&] { return !deliveries->hasQueue(); }));
}

}  // namespace
}  // namespace quillet::notifications
