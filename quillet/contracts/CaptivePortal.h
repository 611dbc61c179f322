#pragma once

#include <functional>
#include <string>

#include "platform/runtime/Error.h"

namespace quillet {

// Finds out whether a captive portal intercepts the network.
class CaptivePortal {
 public:
  // Runs once, on the main queue. With an error (9006 timed out, 9004 no usable
  // answer) the flag is false.
  using DetectCompletion =
      std::function<void(bool isCaptivePortal, const platform::OptionalError& error)>;

  virtual ~CaptivePortal() = default;

  // The address fetched for the detection.
  virtual std::string host() const = 0;
  virtual void detectWithTimeout(double seconds, DetectCompletion completion) = 0;
};

}  // namespace quillet
