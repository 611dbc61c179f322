#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/netconfig/NetworkReachability.h"
#include "quillet/network/VpnProbe.h"

namespace quillet {

// Hands the reachability monitor's target changes on to the connectivity probe's
// reachability watcher, which starts the probe's timed probes. The monitor is made long
// before the probe, so the feed wraps the monitor's target and reaches the watcher once
// it is attached.
class ProbeReachabilityFeed : public std::enable_shared_from_this<ProbeReachabilityFeed> {
 public:
  using Target = platform::netconfig::NetworkReachability;

  // The monitor's default target, wrapped so that its changes also reach this feed.
  std::shared_ptr<Target> makeTarget();
  // Wraps `target` likewise.
  std::shared_ptr<Target> wrap(std::shared_ptr<Target> target);

  // From now on the probe's watcher hears of every change, at once of the last one
  // seen. The probe is held weakly.
  void attach(std::weak_ptr<network::VpnProbe> probe);

  // The watcher's status for target flags: 1 when the monitor counts them reachable.
  static int status(std::uint32_t flags);

  // What the wrapped targets report, on the queue they deliver on.
  void flagsChanged(std::uint32_t flags);

 private:
  std::mutex mutex_;
  std::optional<std::uint32_t> lastFlags_;
  std::weak_ptr<network::VpnProbe> probe_;
};

}  // namespace quillet
