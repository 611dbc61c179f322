/*
 * A clock whose time moves only in advance(). One mutex guards the virtual time and the timer
 * schedule. Wall time is the start wall time plus the virtual time elapsed since zero.
 */
#include "platform/runtime/VirtualClock.h"

namespace platform {

VirtualClock::VirtualClock(WallTime wallStart) : wallStart_(wallStart) {}

Clock::TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTime VirtualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wallStart_ + now_.time_since_epoch();
}

Clock::TimerId VirtualClock::schedule(TimePoint deadline, std::function<void()> fire) {
  std::lock_guard lock(mutex_);
  return schedule_.add(deadline, std::move(fire));
}

void VirtualClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  schedule_.remove(id);
}

void VirtualClock::advance(Duration delta) {
  std::unique_lock lock(mutex_);
  const TimePoint target = now_ + delta;
  for (;;) {
    const auto deadline = schedule_.earliestDeadline();
    if (!deadline || *deadline > target) break;
    // Time steps to each deadline before its call fires, so the call sees now() equal to its
    // deadline. A deadline already past fires at the current time, and time never moves back.
    if (*deadline > now_) now_ = *deadline;
    auto fire = schedule_.popDue(now_);
    // The lock is dropped while firing, so the call may schedule, cancel or read the time. Each
    // pass re-reads the earliest deadline, so calls added that fall within the target fire in this
    // same advance.
    lock.unlock();
    (*fire)();
    lock.lock();
  }
  // Time ends at the target even when no call fell exactly on it.
  now_ = target;
}

std::size_t VirtualClock::pendingCount() const {
  std::lock_guard lock(mutex_);
  return schedule_.size();
}

}  // namespace platform
