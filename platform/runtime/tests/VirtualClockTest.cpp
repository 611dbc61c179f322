/*
 * Drives platform::VirtualClock by hand. scheduleAfter queues calls against virtual time, and
 * advance runs every call whose deadline falls within the step. While each call runs, now() reads
 * that call's own deadline.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/runtime/VirtualClock.h"

using namespace std::chrono_literals;

namespace {

TEST(VirtualClockTest, FiresCallsInDeadlineOrderAtTheirOwnInstant) {
  platform::VirtualClock clock;
  const auto start = clock.now();
  std::vector<std::pair<int, platform::Clock::Duration>> fired;
  clock.scheduleAfter(3s, [&] { fired.emplace_back(3, clock.now() - start); });
  clock.scheduleAfter(1s, [&] { fired.emplace_back(1, clock.now() - start); });
  // This call has the same deadline as the one before it, and the test expects them to fire in the
  // order they were scheduled.
  clock.scheduleAfter(1s, [&] { fired.emplace_back(11, clock.now() - start); });

  clock.advance(2s);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(1, platform::Clock::Duration(1s)));
  EXPECT_EQ(fired[1], std::make_pair(11, platform::Clock::Duration(1s)));
  EXPECT_EQ(clock.now() - start, 2s);

  clock.advance(1s);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2], std::make_pair(3, platform::Clock::Duration(3s)));
}

TEST(VirtualClockTest, CallsScheduledWhileFiringRunWithinTheSameAdvance) {
  platform::VirtualClock clock;
  int repeats = 0;
  std::function<void()> tick = [&] {
    if (++repeats < 5) clock.scheduleAfter(1s, tick);
  };
  clock.scheduleAfter(1s, tick);
  // tick fires at 1s, 2s and 3s, so a deadline equal to the end of the step is included. The fifth
  // run, at 5s, stops rescheduling and leaves nothing pending.
  clock.advance(3s);
  EXPECT_EQ(repeats, 3);
  clock.advance(10s);
  EXPECT_EQ(repeats, 5);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(VirtualClockTest, CancelledCallsNeverFireAndWallTimeFollows) {
  platform::VirtualClock clock;
  bool fired = false;
  const auto id = clock.scheduleAfter(1s, [&] { fired = true; });
  clock.cancel(id);
  // An id that was never handed out must be ignored.
  clock.cancel(12345);
  const auto wall = clock.wallNow();
  clock.advance(5s);
  EXPECT_FALSE(fired);
  EXPECT_EQ(clock.wallNow() - wall, 5s);
}

}  // namespace
