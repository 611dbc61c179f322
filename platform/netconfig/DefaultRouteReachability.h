#pragma once

#include <memory>
#include <mutex>

#include "platform/netconfig/DefaultRouteWatcher.h"
#include "platform/netconfig/NetworkReachability.h"

namespace platform::netconfig {

// The reachability of 0.0.0.0, the internet at large: reachable while the machine has
// an IPv4 default route. Changes come from a DefaultRouteWatcher that runs while the
// target is scheduled.
class DefaultRouteReachability final : public NetworkReachability {
 public:
  DefaultRouteReachability();
  ~DefaultRouteReachability() override;

  std::optional<std::uint32_t> flags() const override;
  bool setCallback(Callback callback) override;
  bool scheduleWithQueue(std::shared_ptr<DispatchQueue> queue) override;
  void unschedule() override;

  static std::uint32_t flagsFor(bool hasDefaultRoute) { return hasDefaultRoute ? kReachable : 0; }

 private:
  // Shared with the blocks on their way to the queue, which deliver only while the
  // schedule that sent them is still the current one.
  struct Delivery {
    std::mutex mutex;
    Callback callback;
    std::uint64_t schedule = 0;
  };

  const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
  std::mutex mutex_;
  std::unique_ptr<DefaultRouteWatcher> watcher_;  // guarded by mutex_
};

}  // namespace platform::netconfig
