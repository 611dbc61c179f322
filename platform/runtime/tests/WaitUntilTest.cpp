/*
 * Checks testing::waitUntil, which polls a condition until it holds or a limit passes. It sees a
 * change made on another thread, asks at least twice before giving up, and asks even with a zero
 * limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/runtime/testing/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(WaitUntilTest, ReturnsOnceAnotherThreadMakesTheConditionTrue) {
  std::atomic<bool> done{false};
  std::thread worker([&] { done = true; });
  EXPECT_TRUE(platform::testing::waitUntil([&] { return done.load(); }));
  worker.join();
}

TEST(WaitUntilTest, GivesUpAfterItsLimitHavingAskedOnceMoreAtTheEnd) {
  int asked = 0;
  EXPECT_FALSE(platform::testing::waitUntil([&] { return ++asked < 0; }, 5ms));
  EXPECT_GE(asked, 2);
  EXPECT_TRUE(platform::testing::waitUntil([] { return true; }, 0ms));
}

}  // namespace
