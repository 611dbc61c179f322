#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/ConditionLock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/Timer.h"
#include "quillet/network/PayloadSession.h"
#include "quillet/network/SpeedTestReport.h"

namespace quillet::network {

// Downloads payload files from one location's server over several connections for a
// fixed time and reports the throughput, sampled on a timer, as a trimmed mean.
class DownloadTest : public std::enable_shared_from_this<DownloadTest> {
 public:
  struct Settings {
    int connections = 4;
    platform::Clock::Duration duration = std::chrono::seconds(10);
    platform::Clock::Duration progressInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
    std::chrono::seconds requestTimeout{30};
    // The servers' HTTP port.
    std::uint16_t port = 80;
    // The run loop of the progress timer; its clock is the test's clock.
    std::shared_ptr<platform::DispatchQueue> timerQueue;
  };

  // Payload names; connection i fetches entry i.
  static const std::vector<std::string>& payloadNames();
  // "http://<host>:<port>/payload<name>.bin", or none when the host does not make a URL.
  static std::optional<std::string> payloadUrl(const std::string& host, std::uint16_t port,
                                               const std::string& name);
  // The mean of the ascending `sorted` samples from position ⌊0.3n⌋ through ⌊0.9n⌋; 0
  // without samples.
  static double trimmedMean(const std::vector<double>& sorted);

  DownloadTest(std::shared_ptr<const HLCLocation> location, std::int64_t index, Settings settings,
               std::shared_ptr<platform::Logger> logger, SpeedTestReport result);

  // Blocks until the test has ended; its last result has a progress of at least 1.
  void main();
  void cancel();

  double progress() const { return progress_; }

 private:
  bool connectionEnded(const platform::OptionalError& error);
  void reportProgress(platform::Timer& timer);
  void report(double progress, double measurement) const;
  std::shared_ptr<PayloadSession> currentSession() const;
  void stopSession();

  const std::shared_ptr<const HLCLocation> location_;
  const std::int64_t index_;
  const Settings settings_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::shared_ptr<platform::Logger> logger_;
  const SpeedTestReport result_;
  // Counts the connections still running.
  const std::shared_ptr<platform::ConditionLock> lock_;

  std::atomic<double> progress_{0};
  std::atomic<bool> cancelled_{false};

  mutable std::mutex mutex_;
  std::shared_ptr<PayloadSession> session_;
  std::shared_ptr<platform::Timer> timer_;
  // Touched by the progress timer only, after main() set them.
  std::vector<double> downloadRates_;
  platform::Clock::TimePoint startDate_{};
  platform::Clock::TimePoint lastProgressDate_{};
  std::int64_t lastReceivedBytes_ = 0;
};

}  // namespace quillet::network
