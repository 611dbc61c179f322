#pragma once

#include <mutex>

#include "platform/runtime/Clock.h"
#include "platform/runtime/TimerSchedule.h"

namespace platform {

// A clock for tests: time stands still until advance() moves it; scheduled calls
// fire on the thread that advances, in deadline order, each at its own instant.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'700'000'000)));

  TimePoint now() const override;
  WallTime wallNow() const override;
  TimerId schedule(TimePoint deadline, std::function<void()> fire) override;
  void cancel(TimerId id) override;

  // Moves time forward by `delta`, firing every call that falls due on the way
  // (calls scheduled by those calls too, when they fall within the span).
  void advance(Duration delta);
  // Fires whatever is already due without moving time.
  void fireDue() { advance(Duration::zero()); }
  std::size_t pendingCount() const;

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
  WallTime wallStart_;
  TimerSchedule schedule_;
};

}  // namespace platform
