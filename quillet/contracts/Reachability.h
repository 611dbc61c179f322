#pragma once

#include <cstdint>
#include <functional>

#include "platform/runtime/Error.h"

namespace quillet {

// Whether the network can be reached, and whether a captive portal stands in the way.
class Reachability {
 public:
  // (captive portal found, error, reachability flags); runs once per check: on the
  // caller's thread before the call returns when the check can answer at once (cancelled,
  // or reachable without a forced exchange), else on the main queue. A captive portal
  // comes with error 9150, a cancelled check with 9155.
  using CheckCompletion = std::function<void(
      bool captivePortal, const platform::OptionalError& error, std::uint32_t flags)>;

  virtual ~Reachability() = default;

  // The same as the three-argument form without a forced network exchange.
  virtual void checkWithTimeout(double seconds, CheckCompletion completion) = 0;
  virtual void checkWithTimeout(double seconds, bool forceNetworkExchange,
                                CheckCompletion completion) = 0;
  // Running checks end with error 9155.
  virtual void cancel() = 0;

  // The system's reachability flags of the current state.
  virtual std::uint32_t flags() const = 0;
  // True while the network can be reached, or the kill switch's block is in force.
  virtual bool networkReachable() const = 0;
};

}  // namespace quillet
