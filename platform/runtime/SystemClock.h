#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/runtime/Clock.h"
#include "platform/runtime/OwnedThread.h"
#include "platform/runtime/TimerSchedule.h"

namespace platform {

// The real clock: steady and system time, with one timer thread that fires
// scheduled calls when they fall due. A call may drop the last reference to its clock.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;

  TimePoint now() const override;
  WallTime wallNow() const override;
  TimerId schedule(TimePoint deadline, std::function<void()> fire) override;
  void cancel(TimerId id) override;

 private:
  void run(const OwnedThread::Owner& owner);

  std::mutex mutex_;
  std::condition_variable changed_;
  TimerSchedule schedule_;
  bool stopping_ = false;
  OwnedThread thread_;
};

}  // namespace platform
