#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Every delay, timer and "now" of the product goes through a Clock, so tests can
// drive time with a VirtualClock instead of waiting.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
  using WallTime = std::chrono::time_point<std::chrono::system_clock, Duration>;
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;

  // Monotonic time, for delays and deadlines.
  virtual TimePoint now() const = 0;
  // Calendar time, for timestamps that leave the process.
  virtual WallTime wallNow() const = 0;

  // Calls `fire` once, at or after `deadline`, on a thread of the clock's own
  // (never while the caller holds the clock inside schedule()). `fire` must not block
  // for long: it typically hands its work to a queue.
  virtual TimerId schedule(TimePoint deadline, std::function<void()> fire) = 0;
  // Prevents a scheduled call that has not started; a no-op for unknown ids.
  virtual void cancel(TimerId id) = 0;

  TimerId scheduleAfter(Duration delay, std::function<void()> fire) {
    return schedule(now() + delay, std::move(fire));
  }

  // The real clock, shared by the whole process.
  static std::shared_ptr<Clock> system();
};

}  // namespace platform
