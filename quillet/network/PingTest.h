#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/frameworks/netutils/Pinger.h"
#include "platform/runtime/Logger.h"
#include "quillet/network/SpeedTestReport.h"

namespace quillet::network {

// Pings one location and reports the latency after every ping.
class PingTest {
 public:
  PingTest(std::shared_ptr<const HLCLocation> location, std::int64_t index,
           std::shared_ptr<platform::netutils::Pinger> pinger,
           std::shared_ptr<platform::Logger> logger, SpeedTestReport result);

  // Blocks until the pinger is done; the last result has a progress of 1.
  void main();
  void cancel();

  double progress() const { return progress_; }

 private:
  void report(double progress) const;

  const std::shared_ptr<const HLCLocation> location_;
  const std::int64_t index_;
  const std::shared_ptr<platform::netutils::Pinger> pinger_;
  const std::shared_ptr<platform::Logger> logger_;
  const SpeedTestReport result_;
  std::atomic<double> progress_{0};
  std::atomic<bool> cancelled_{false};
};

}  // namespace quillet::network
