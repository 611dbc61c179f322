#pragma once

#include <string>

#include "platform/runtime/Clock.h"

namespace quillet {

// The hidden decision page and the timers that decide when to show a message.
class MessagingTimeline {
 public:
  using Date = platform::Clock::WallTime;

  virtual ~MessagingTimeline() = default;

  // Loads `url` in the hidden page; the load always runs later on the main queue.
  virtual void openUrl(std::string url) = 0;
  // Applies the decision rules once.
  virtual void check() = 0;
  // Loads the decision page at once, bypassing the rules.
  virtual void checkNow() = 0;

  virtual Date lastHeatBeatTime() const = 0;
  virtual void setLastHeatBeatTime(Date time) = 0;
  virtual Date lastDecisionCheckTime() const = 0;
  virtual void setLastDecisionCheckTime(Date time) = 0;
};

}  // namespace quillet
