#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/HLCLocation.h"

namespace quillet {

enum class SpeedTestType { ping, download };

// One partial or final measurement of one location.
struct SpeedTestResult {
  std::shared_ptr<const HLCLocation> location;
  std::int64_t index = 0;
  SpeedTestType type = SpeedTestType::ping;
  double progress = 0;
  double measurement = 0;

  // {"id": the location's key, "index", "type": "ping" or "download", "progress",
  // "measurement"}.
  platform::PropertyValue::Dictionary dictionary() const {
    return {{"id", location ? location->key : std::string()},
            {"index", index},
            {"type", type == SpeedTestType::ping ? "ping" : "download"},
            {"progress", progress},
            {"measurement", measurement}};
  }
};

// Measures ping and download speed of VPN locations.
class SpeedTest {
 public:
  // Runs on the queue "speedTestResultQueue".
  using ResultHandler = std::function<void(const SpeedTestResult& result)>;
  // Runs after the last result was handed on.
  using Completion = std::function<void(const platform::OptionalError& error)>;

  virtual ~SpeedTest() = default;

  virtual void startWithLocations(const std::vector<std::shared_ptr<const HLCLocation>>& locations,
                                  ResultHandler result, Completion completion) = 0;
  // Cancels the running measurements; completes when all have ended.
  virtual void stopWithCompletion(Completion completion) = 0;
};

}  // namespace quillet
