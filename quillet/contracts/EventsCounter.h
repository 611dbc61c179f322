#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/HLCLocation.h"

namespace quillet {

class VpnConnection;

// Builds the VPN status events that the main application receives, numbering them
// from 1 in every process.
class EventsCounter {
 public:
  using Completion = std::function<void(platform::PropertyValue::Dictionary event)>;

  virtual ~EventsCounter() = default;

  // Builds the event for `error` (or, without one, for `connectionState` when it is a
  // status word, else for the state of `vpnConnection`) and calls `completion` exactly
  // once, possibly on another thread. Without `location` the connection's current
  // location is looked up.
  virtual void makeSessionEvent(platform::OptionalError error,
                                std::shared_ptr<const HLCLocation> location,
                                std::int64_t connectionCounter,
                                std::optional<std::string> connectionState, Completion completion,
                                std::shared_ptr<VpnConnection> vpnConnection) = 0;
};

}  // namespace quillet
