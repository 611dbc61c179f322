/*
 * Implements the condition lock over one mutex-guarded state: a taken flag, the current condition
 * and a condition variable notified on every release. Each wait rechecks its predicate under the
 * mutex, and the timed wait learns of its deadline from a clock timer instead of the condition
 * variable's own timeout, so a virtual clock decides when it gives up.
 */
#include "platform/runtime/ConditionLock.h"

namespace platform {

ConditionLock::ConditionLock(int condition, std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), state_(std::make_shared<State>()) {
  state_->condition = condition;
}

int ConditionLock::condition() const {
  std::lock_guard lock(state_->mutex);
  return state_->condition;
}

void ConditionLock::lock() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->locked; });
  state_->locked = true;
}

void ConditionLock::unlock() {
  {
    std::lock_guard lock(state_->mutex);
    state_->locked = false;
  }
  // All waiters are woken because they wait for different conditions; waking one with the wrong
  // value would leave a matching waiter asleep.
  state_->changed.notify_all();
}

void ConditionLock::lockWhenCondition(int condition) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->locked && state_->condition == condition; });
  state_->locked = true;
}

bool ConditionLock::lockWhenCondition(int condition, Clock::TimePoint deadline) {
  // The clock wakes the waiter at the deadline; the waiter then reads the clock.
  const std::weak_ptr<State> weak = state_;
  // The timer holds only a weak reference, so firing after the lock is gone does nothing. It
  // notifies under the mutex so the wake-up cannot fall between the waiter's clock check and its
  // wait.
  const Clock::TimerId wakeUp = clock_->schedule(deadline, [weak] {
    if (const auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->changed.notify_all();
    }
  });
  bool acquired = false;
  {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (!state_->locked && state_->condition == condition) {
        state_->locked = true;
        acquired = true;
        break;
      }
      if (clock_->now() >= deadline) break;
      // Unrelated wake-ups loop back to recheck both the lock and the clock.
      state_->changed.wait(lock);
    }
  }
  // A wait that succeeded early leaves no pending wake-up behind.
  clock_->cancel(wakeUp);
  return acquired;
}

void ConditionLock::unlockWithCondition(int condition) {
  {
    std::lock_guard lock(state_->mutex);
    state_->condition = condition;
    state_->locked = false;
  }
  state_->changed.notify_all();
}

}  // namespace platform
