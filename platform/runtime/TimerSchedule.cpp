/*
 * Keeps pending calls in entries_, keyed by deadline and then id. A second map from id to deadline
 * lets remove rebuild an entry's key. Both maps are always changed together.
 */
#include "platform/runtime/TimerSchedule.h"

namespace platform {

Clock::TimerId TimerSchedule::add(Clock::TimePoint deadline, std::function<void()> fire) {
  // Ids rise from 1, so calls with equal deadlines come out in the order they were added.
  const Clock::TimerId id = nextId_++;
  entries_.emplace(Key{deadline, id}, std::move(fire));
  deadlines_.emplace(id, deadline);
  return id;
}

void TimerSchedule::remove(Clock::TimerId id) {
  const auto found = deadlines_.find(id);
  // An id that has already fired or been removed is ignored.
  if (found == deadlines_.end()) return;
  entries_.erase(Key{found->second, id});
  deadlines_.erase(found);
}

std::optional<Clock::TimePoint> TimerSchedule::earliestDeadline() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.begin()->first.first;
}

std::optional<std::function<void()>> TimerSchedule::popDue(Clock::TimePoint now) {
  // A call is due when its deadline is at or before `now`. The node is extracted so the function
  // is moved out rather than copied.
  if (entries_.empty() || entries_.begin()->first.first > now) return std::nullopt;
  auto node = entries_.extract(entries_.begin());
  deadlines_.erase(node.key().second);
  return std::move(node.mapped());
}

}  // namespace platform
