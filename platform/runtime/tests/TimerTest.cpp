/*
 * Tests Timer on a DispatchQueue driven by a VirtualClock, so time moves only when the test
 * advances it. A timer runs its block on its queue after its interval, once or repeatedly.
 * invalidate() stops it and releases the block and what the block captured. A scheduled timer
 * stays alive through its queue after the caller drops it. An unscheduled timer waits for
 * schedule() to start its interval.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/runtime/Timer.h"
#include "platform/runtime/VirtualClock.h"

using namespace std::chrono_literals;
using platform::Timer;

namespace {

class TimerTest : public ::testing::Test {
 protected:
  // Moves virtual time and runs what fell due on the run loop.
  void pass(platform::Clock::Duration delta) {
    clock_->advance(delta);
    loop_->drain();
  }

  // Declared before loop_, which is built from it. Members initialize in declaration order.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::DispatchQueue> loop_ =
      platform::DispatchQueue::createDriven("main", clock_);
};

TEST_F(TimerTest, OneShotRunsOnceAfterItsIntervalAndThenReleasesItsBlock) {
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  int calls = 0;
  auto timer = Timer::scheduled(
      10s, false, [&calls, captured](Timer&) { ++calls; }, loop_);
  // The block now holds the only reference, so `watch` expiring shows the block was released.
  captured.reset();

  pass(9s);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(timer->isValid());
  pass(1s);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(timer->isValid());
  EXPECT_TRUE(watch.expired());
  pass(60s);
  EXPECT_EQ(calls, 1);
}

TEST_F(TimerTest, RepeatingTimerKeepsItsRhythmAndItsBlockUntilInvalidated) {
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  std::vector<std::int64_t> firedAt;
  auto timer = Timer::scheduled(
      5s, true,
      [&, captured](Timer&) {
        firedAt.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch())
                .count());
      },
      loop_);
  captured.reset();
  const std::weak_ptr<Timer> weakTimer = timer;
  timer.reset();  // the run loop keeps a scheduled timer

  // Twelve one-second steps with an interval of 5 fire at 5 and 10. Fifteen is never reached.
  for (int second = 0; second < 12; ++second) pass(1s);
  EXPECT_EQ(firedAt, (std::vector<std::int64_t>{5, 10}));
  EXPECT_FALSE(watch.expired());

  // lock() still works because the run loop holds the timer. Invalidating drops both the block and
  // the loop's reference.
  weakTimer.lock()->invalidate();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(weakTimer.expired());
  pass(30s);
  EXPECT_EQ(firedAt.size(), 2u);
}

TEST_F(TimerTest, InvalidatingBeforeTheFirstFiringRunsNothing) {
  int calls = 0;
  auto timer = Timer::scheduled(
      1s, true, [&](Timer&) { ++calls; }, loop_);
  timer->invalidate();
  EXPECT_FALSE(timer->isValid());
  // Invalidating removes the pending entry from the clock, rather than leaving it to fire and be
  // ignored.
  EXPECT_EQ(clock_->pendingCount(), 0u);
  pass(10s);
  EXPECT_EQ(calls, 0);
}

TEST_F(TimerTest, BlockCanInvalidateItsOwnRepeatingTimer) {
  int calls = 0;
  auto timer = Timer::scheduled(
      1s, true,
      [&](Timer& self) {
        // The third firing invalidates the timer from inside its own block. The remaining seconds
        // bring no fourth call.
        if (++calls == 3) self.invalidate();
      },
      loop_);
  pass(10s);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, UnscheduledTimerWaitsUntilItIsAddedToARunLoop) {
  int calls = 0;
  auto timer = Timer::create(2s, false, [&](Timer&) { ++calls; });
  pass(10s);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(timer->isValid());

  timer->schedule(loop_);
  timer->schedule(loop_);  // a second schedule changes nothing
  pass(1s);
  // The interval counts from schedule(), not from create(). Ten seconds passed before scheduling,
  // yet one second after it is not enough.
  EXPECT_EQ(calls, 0);
  pass(1s);
  EXPECT_EQ(calls, 1);
}

TEST_F(TimerTest, ScheduledWithoutAQueueJoinsTheQueueItIsCreatedOn) {
  int calls = 0;
  std::shared_ptr<Timer> timer;
  // With no queue given, the timer joins the queue it is created on. Here that is loop_, because
  // the creating block runs there.
  loop_->async([&] { timer = Timer::scheduled(1s, false, [&](Timer&) { ++calls; }); });
  loop_->drain();
  pass(1s);
  EXPECT_EQ(calls, 1);
}

TEST_F(TimerTest, FiringQueuedBeforeAnInvalidateDoesNotRun) {
  int calls = 0;
  auto timer = Timer::scheduled(
      1s, true, [&](Timer&) { ++calls; }, loop_);
  clock_->advance(1s);  // due and queued, not yet run
  // Invalidating must also discard a firing already sitting on the queue.
  timer->invalidate();
  loop_->drain();
  EXPECT_EQ(calls, 0);
}

}  // namespace
