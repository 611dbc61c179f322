/*
 * Converts the interval from seconds to the clock's duration, then has the platform timer create
 * the timer either unscheduled or already scheduled.
 */
#include "quillet/core/BlockTimer.h"

namespace quillet {
namespace {

platform::Clock::Duration intervalOf(double seconds) {
  // duration_cast truncates, so any part of the interval finer than the clock's tick is dropped;
  // 1.5 seconds keeps its half second.
  return std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<platform::Timer> BlockTimer::initAfter(double seconds, bool repeats,
                                                       platform::Timer::Block block) {
  return platform::Timer::create(intervalOf(seconds), repeats, std::move(block));
}

std::shared_ptr<platform::Timer> BlockTimer::scheduledTimerAfter(double seconds, bool repeats,
                                                                 platform::Timer::Block block) {
  return platform::Timer::scheduled(intervalOf(seconds), repeats, std::move(block));
}

}  // namespace quillet
