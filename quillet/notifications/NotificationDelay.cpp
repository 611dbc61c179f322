/*
 * Converts configured delay seconds to a clock duration, clamped between zero and kLongest.
 */
#include "quillet/notifications/NotificationDelay.h"

#include <cmath>

namespace quillet::notifications {

platform::Clock::Duration NotificationDelay::fromSeconds(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return platform::Clock::Duration::zero();
  const double longest = std::chrono::duration<double>(kLongest).count();
  // 1e30 seconds, or infinity, returns kLongest here rather than overflowing the cast below.
  if (seconds >= longest) return kLongest;
  return std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace quillet::notifications
