/*
 * Runs one location's ping test on the calling thread. main() hooks a per-ping observer that
 * reports the pinger's latency times 1000 with the share of maxPings done, starts pinging, then
 * blocks on a condition lock until the pinger's completion sets it to 1. cancel() may come from
 * another thread at any time.
 */
#include "quillet/network/PingTest.h"

#include "platform/runtime/ConditionLock.h"

namespace quillet::network {

PingTest::PingTest(std::shared_ptr<const HLCLocation> location, std::int64_t index,
                   std::shared_ptr<platform::netutils::Pinger> pinger,
                   std::shared_ptr<platform::Logger> logger, SpeedTestReport result)
    : location_(std::move(location)),
      index_(index),
      pinger_(std::move(pinger)),
      logger_(std::move(logger)),
      result_(std::move(result)) {}

void PingTest::report(double progress) const {
  result_(
      SpeedTestResult{location_, index_, SpeedTestType::ping, progress, pinger_->latency() * 1000});
}

void PingTest::main() {
  if (cancelled_) {
    logger_->error("Ping test " + location_->fqdn + " cancelled");
    result_(SpeedTestResult{location_, index_, SpeedTestType::ping, 1, 0});
    progress_ = 1;
    return;
  }
  pinger_->observePings([this](unsigned pings) {
    const unsigned maxPings = pinger_->maxPings();
    // A zero maxPings counts as finished rather than dividing by zero; 2 of 5 pings gives 0.4.
    const double progress = maxPings == 0 ? 1 : static_cast<double>(pings) / maxPings;
    report(progress);
    progress_ = progress;
  });
  // Shared with the completion, which may still be unlocking when the wait ends.
  const auto done = std::make_shared<platform::ConditionLock>(0);
  pinger_->startPingingWithCompletion([done] {
    done->lock();
    done->unlockWithCondition(1);
  });
  // A cancel that came before the start found nothing to stop.
  if (cancelled_) pinger_->stopPinging();
  done->lockWhenCondition(1);
  done->unlock();
  pinger_->observePings(nullptr);
  // Ensures a last result with progress 1 even when the pinger stopped early or reported no pings.
  if (progress_ < 1) {
    report(1);
    progress_ = 1;
  }
}

void PingTest::cancel() {
  cancelled_ = true;
  pinger_->stopPinging();
}

}  // namespace quillet::network
