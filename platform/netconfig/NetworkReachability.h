#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/runtime/DispatchQueue.h"

namespace platform::netconfig {

// The system's reachability of one network target: its flags now, and a callback on a
// run loop (a serial queue, usually the main queue) whenever they change.
class NetworkReachability {
 public:
  // The flag bits.
  static constexpr std::uint32_t kReachable = 1u << 1;
  static constexpr std::uint32_t kConnectionRequired = 1u << 2;
  static constexpr std::uint32_t kConnectionOnTraffic = 1u << 3;
  static constexpr std::uint32_t kInterventionRequired = 1u << 4;
  static constexpr std::uint32_t kConnectionOnDemand = 1u << 5;

  using Callback = std::function<void(std::uint32_t flags)>;

  virtual ~NetworkReachability() = default;

  // The flags now; nothing when they cannot be read.
  virtual std::optional<std::uint32_t> flags() const = 0;
  // Sets (or, with an empty callback, clears) what the changes are told to; false when
  // the target cannot report changes.
  virtual bool setCallback(Callback callback) = 0;
  // Delivers the changes on `queue` from now on; false when watching cannot start.
  virtual bool scheduleWithQueue(std::shared_ptr<DispatchQueue> queue) = 0;
  // Delivers nothing more, also no change already on its way to the queue.
  virtual void unschedule() = 0;
};

}  // namespace platform::netconfig
