/*
 * These tests cover the condition lock. A waiter takes the lock once another holder unlocks with
 * the condition it wants. A deadline measured on a virtual clock ends the wait with false and
 * leaves the lock free. A condition that already holds is taken at once, even when the deadline
 * has already been reached.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/runtime/ConditionLock.h"
#include "platform/runtime/VirtualClock.h"

using namespace std::chrono_literals;

namespace {

TEST(ConditionLockTest, WaiterTakesTheLockOnceTheConditionIsLeftBehind) {
  platform::ConditionLock lock(0);
  auto waiter = std::async(std::launch::async, [&] {
    lock.lockWhenCondition(1);
    lock.unlockWithCondition(2);
  });
  lock.lock();
  lock.unlockWithCondition(1);
  waiter.get();
  EXPECT_EQ(lock.condition(), 2);
}

TEST(ConditionLockTest, DeadlineOnTheClockEndsTheWaitWithoutTheLock) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ConditionLock lock(0, clock);
  auto waiter =
      std::async(std::launch::async, [&] { return lock.lockWhenCondition(1, clock->now() + 5s); });
  // The waiter has armed its wake-up once the clock holds a call.
  while (clock->pendingCount() == 0) std::this_thread::yield();
  clock->advance(4s);
  // At 4 of the 5 seconds the wait is still pending; the 10ms is real time, given only so the
  // waiter has a chance to return early if it wrongly would.
  EXPECT_EQ(waiter.wait_for(10ms), std::future_status::timeout);
  clock->advance(1s);
  EXPECT_FALSE(waiter.get());
  // Once the deadline has fired, the clock holds no leftover wake-up call.
  EXPECT_EQ(clock->pendingCount(), 0u);
  // Nobody holds the lock after the failed wait.
  lock.lock();
  lock.unlock();
}

TEST(ConditionLockTest, ConditionAlreadyMetTakesTheLockAtOnce) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ConditionLock lock(3, clock);
  EXPECT_TRUE(lock.lockWhenCondition(3, clock->now()));
  lock.unlockWithCondition(4);
  EXPECT_EQ(lock.condition(), 4);
}

}  // namespace
