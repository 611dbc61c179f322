#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/runtime/Clock.h"

namespace platform {

// A lock that carries an integer condition: a thread can wait to take it until the
// condition has a given value, optionally no later than a deadline on the clock (so a
// test drives the time-out with a virtual clock). The thread that took the lock
// releases it, naming the condition it leaves behind.
class ConditionLock {
 public:
  explicit ConditionLock(int condition = 0, std::shared_ptr<Clock> clock = Clock::system());
  ConditionLock(const ConditionLock&) = delete;
  ConditionLock& operator=(const ConditionLock&) = delete;

  int condition() const;

  void lock();
  void unlock();
  void lockWhenCondition(int condition);
  // False, without the lock, when the deadline passes first.
  bool lockWhenCondition(int condition, Clock::TimePoint deadline);
  void unlockWithCondition(int condition);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int condition = 0;
    bool locked = false;
  };

  const std::shared_ptr<Clock> clock_;
  // Shared with the clock's wake-up calls, which may outlive a wait.
  const std::shared_ptr<State> state_;
};

}  // namespace platform
