#pragma once

#include <memory>

#include "platform/runtime/Timer.h"

namespace quillet {

// Timers that call a block, with their interval in seconds as the agent's services
// count it. The block runs on the run loop the timer is added to; the timer keeps the
// block (and what it captures) exactly as long as it stays valid.
class BlockTimer {
 public:
  // A timer that is not yet added to a run loop: the caller schedules it.
  static std::shared_ptr<platform::Timer> initAfter(double seconds, bool repeats,
                                                    platform::Timer::Block block);
  // A timer already added to the run loop of the calling queue (the main queue when
  // the caller runs on none).
  static std::shared_ptr<platform::Timer> scheduledTimerAfter(double seconds, bool repeats,
                                                              platform::Timer::Block block);
};

}  // namespace quillet
