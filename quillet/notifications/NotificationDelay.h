#pragma once

#include <chrono>

#include "platform/runtime/Clock.h"

namespace quillet::notifications {

// A notification's delay or time limit as the remote configuration gives it: seconds
// as a floating number. The configuration may hold any number, and one beyond the
// clock's range would wrap around to a delay that is already over, so it is bounded
// before it is converted.
class NotificationDelay {
 public:
  // Far beyond the life of any agent process, and well inside the clock's range.
  static constexpr std::chrono::hours kLongest{24 * 365 * 10};

  // Negative or not a number: no delay; above kLongest (infinity included): kLongest.
  static platform::Clock::Duration fromSeconds(double seconds);
};

}  // namespace quillet::notifications
