#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/frameworks/netutils/Pinger.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/OperationQueue.h"
#include "quillet/contracts/SpeedTest.h"
#include "quillet/network/DownloadTest.h"

namespace quillet::network {

// Runs, location after location, a ping test and then a download test, and hands every
// result to the caller in report order on the queue "speedTestResultQueue".
class SpeedTest final : public quillet::SpeedTest, public std::enable_shared_from_this<SpeedTest> {
 public:
  struct Settings {
    unsigned numberOfPings = 5;
    double pingTimeout = 1.5;
    DownloadTest::Settings download{};
  };

  SpeedTest(platform::netutils::PingerFactory makePinger, Settings settings,
            std::shared_ptr<platform::Logger> logger);
  ~SpeedTest() override;

  void startWithLocations(const std::vector<std::shared_ptr<const HLCLocation>>& locations,
                          ResultHandler result, Completion completion) override;
  void stopWithCompletion(Completion completion) override;

 private:
  // Cancels every test of the current run (those not started still run, and report their
  // end at once) and the run's own completion.
  void cancelRun();
  void addClosingOperation(Completion completion);
  SpeedTestReport resultPath(ResultHandler handler) const;

  const platform::netutils::PingerFactory makePinger_;
  const Settings settings_;
  const std::shared_ptr<platform::Logger> logger_;
  const std::shared_ptr<platform::OperationQueue> queue_;
  const std::shared_ptr<platform::OperationQueue> resultQueue_;

  std::mutex mutex_;
  std::vector<std::function<void()>> cancellers_;
};

}  // namespace quillet::network
