#pragma once

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/runtime/Clock.h"

namespace platform {

// The pending calls of a clock, ordered by deadline and then by the order they were
// scheduled in. Not thread-safe: its clock guards it.
class TimerSchedule {
 public:
  Clock::TimerId add(Clock::TimePoint deadline, std::function<void()> fire);
  void remove(Clock::TimerId id);

  std::optional<Clock::TimePoint> earliestDeadline() const;
  // Removes and returns the earliest call if it is due at `now`.
  std::optional<std::function<void()>> popDue(Clock::TimePoint now);
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  using Key = std::pair<Clock::TimePoint, Clock::TimerId>;
  std::map<Key, std::function<void()>> entries_;
  std::map<Clock::TimerId, Clock::TimePoint> deadlines_;
  Clock::TimerId nextId_ = 1;
};

}  // namespace platform
