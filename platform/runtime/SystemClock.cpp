/*
 * Supplies the real clock: steady time for deadlines, system time for wall time, and one
 * background thread that runs scheduled calls. schedule and cancel edit the TimerSchedule under
 * mutex_, and schedule wakes the thread through changed_. run sleeps until the earliest deadline
 * or until a change.
 */
#include "platform/runtime/SystemClock.h"

namespace platform {

std::shared_ptr<Clock> Clock::system() {
  // One instance, made on the first call and shared by every caller afterwards.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

SystemClock::SystemClock() : thread_([this](const OwnedThread::Owner& owner) { run(owner); }) {}

SystemClock::~SystemClock() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so the thread cannot miss it between its check and its wait.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Clock::TimePoint SystemClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

Clock::WallTime SystemClock::wallNow() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

Clock::TimerId SystemClock::schedule(TimePoint deadline, std::function<void()> fire) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = schedule_.add(deadline, std::move(fire));
  }
  changed_.notify_all();
  return id;
}

void SystemClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  schedule_.remove(id);
}

void SystemClock::run(const OwnedThread::Owner& owner) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (auto fire = schedule_.popDue(now())) {
      // The call runs unlocked, so it may schedule or cancel on this clock without deadlocking on
      // mutex_.
      lock.unlock();
      (*fire)();
      // What the call captured may hold the last reference to the clock.
      fire.reset();
      // When the owner reports gone, run returns at once without relocking mutex_.
      if (owner.gone()) return;
      lock.lock();
      continue;
    }
    if (const auto deadline = schedule_.earliestDeadline()) {
      // Waking early or spuriously does no harm: the loop checks stopping_ and what is due again.
      changed_.wait_until(lock, *deadline);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace platform
