#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace quillet::notifications
