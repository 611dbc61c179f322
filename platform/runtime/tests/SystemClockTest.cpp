#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/runtime/SystemClock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Holds the only reference to a clock, and says when it has let it go.
struct LastHolder {
  LastHolder(std::shared_ptr<SystemClock> held, std::promise<void>& signal)
      : clock(std::move(held)), released(signal) {}
  ~LastHolder() {
    clock.reset();
    released.set_value();
  }
  std::shared_ptr<SystemClock> clock;
  std::promise<void>& released;
};

TEST(SystemClockTest, AScheduledCallMayDropTheLastReferenceToItsClock) {
  const struct {
    const char* name;
    bool dropInTheCall;  // else with the call's captures, once it has run
  } cases[] = {{"in the call", true}, {"with the call's captures", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> scheduled;
    std::promise<void> released;
    auto clock = std::make_shared<SystemClock>();
    SystemClock& timers = *clock;
    auto holder = std::make_shared<LastHolder>(std::move(clock), released);
    // The call waits until scheduling has returned, so the clock is only ever gone after.
    timers.scheduleAfter(0s, [holder = std::move(holder), drop = c.dropInTheCall,
                              go = scheduled.get_future().share()] {
      go.wait();
      if (drop) holder->clock.reset();
    });
    scheduled.set_value();
    EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
  }
}

}  // namespace
}  // namespace platform
