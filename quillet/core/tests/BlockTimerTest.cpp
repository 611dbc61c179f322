/*
 * Drives timers with a virtual clock and a queue that runs only when drained. A timer scheduled
 * from inside the queue fires once its interval, given in seconds, has passed and is invalid
 * afterwards. A timer that is only created fires nothing until it is scheduled on a loop.
 */
#include <gtest/gtest.h>

#include "platform/runtime/VirtualClock.h"
#include "quillet/core/BlockTimer.h"

using namespace std::chrono_literals;

namespace {

TEST(BlockTimerTest, ScheduledTimerJoinsTheCallersRunLoopWithItsIntervalInSeconds) {
  auto clock = std::make_shared<platform::VirtualClock>();
  auto loop = platform::DispatchQueue::createDriven("main", clock);
  int calls = 0;
  std::shared_ptr<platform::Timer> timer;
  loop->async([&] {
    timer =
        quillet::BlockTimer::scheduledTimerAfter(1.5, false, [&](platform::Timer&) { ++calls; });
  });
  // Runs the async block, so the timer joins this loop at virtual time zero.
  loop->drain();
  // 1.5 seconds is 1500 ms, so 1499 ms falls just short and the next 1 ms reaches it.
  clock->advance(1499ms);
  loop->drain();
  EXPECT_EQ(calls, 0);
  clock->advance(1ms);
  loop->drain();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(timer->isValid());
}

TEST(BlockTimerTest, TimerMadeWithInitAfterRunsOnlyOnceAddedToARunLoop) {
  auto clock = std::make_shared<platform::VirtualClock>();
  auto loop = platform::DispatchQueue::createDriven("main", clock);
  int calls = 0;
  const auto timer = quillet::BlockTimer::initAfter(60, true, [&](platform::Timer&) { ++calls; });
  EXPECT_EQ(timer->interval(), 60s);
  EXPECT_TRUE(timer->repeats());
  // Time that passes before scheduling does not count toward a firing.
  clock->advance(120s);
  loop->drain();
  EXPECT_EQ(calls, 0);
  timer->schedule(loop);
  clock->advance(120s);
  loop->drain();
  // 120 seconds at a repeating 60-second interval gives two firings.
  EXPECT_EQ(calls, 2);
  timer->invalidate();
}

}  // namespace
