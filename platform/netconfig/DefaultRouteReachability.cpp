#include "platform/netconfig/DefaultRouteReachability.h"

#include <utility>

namespace platform::netconfig {

DefaultRouteReachability::DefaultRouteReachability() = default;

DefaultRouteReachability::~DefaultRouteReachability() { unschedule(); }

// A table that cannot be read gives nothing rather than "not reachable".
std::optional<std::uint32_t> DefaultRouteReachability::flags() const {
  const auto hasDefaultRoute = DefaultRouteWatcher::hasDefaultRoute();
  if (!hasDefaultRoute) return std::nullopt;
  return flagsFor(hasDefaultRoute.value());
}

bool DefaultRouteReachability::setCallback(Callback callback) {
  std::lock_guard lock(delivery_->mutex);
  delivery_->callback = std::move(callback);
  return true;
}

bool DefaultRouteReachability::scheduleWithQueue(std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard lock(mutex_);
  // False while a watcher is already running or for a null queue; the schedule number is left as
  // it was.
  if (watcher_ || !queue) return false;
  std::uint64_t schedule;
  {
    std::lock_guard deliveryLock(delivery_->mutex);
    // For example, the first schedule tags its blocks 1; unschedule raises the number to 2, so
    // those blocks return before calling anything.
    schedule = ++delivery_->schedule;
  }
  std::weak_ptr<Delivery> weakDelivery = delivery_;
  std::weak_ptr<DispatchQueue> weakQueue = queue;
  auto watcher =
      DefaultRouteWatcher::create([weakDelivery, weakQueue, schedule](bool hasDefaultRoute) {
        const auto target = weakQueue.lock();
        if (!target) return;
        target->async([weakDelivery, schedule, hasDefaultRoute] {
          const auto delivery = weakDelivery.lock();
          if (!delivery) return;
          Callback callback;
          {
            std::lock_guard guard(delivery->mutex);
            if (delivery->schedule != schedule) return;
            callback = delivery->callback;
          }
          // Called outside the lock, from a copy, so the callback may call setCallback or
          // unschedule, which take the same mutex.
          if (callback) callback(flagsFor(hasDefaultRoute));
        });
      });
  if (!watcher) return false;
  watcher_ = watcher.take();
  return true;
}

// The watcher is taken under mutex_, so a concurrent scheduleWithQueue may start a new one at
// once.
void DefaultRouteReachability::unschedule() {
  std::unique_ptr<DefaultRouteWatcher> watcher;
  {
    std::lock_guard lock(mutex_);
    watcher = std::move(watcher_);
  }
  {
    std::lock_guard lock(delivery_->mutex);
    ++delivery_->schedule;
  }
  // Joined outside the lock: the watcher's thread never takes it, but a handler call in
  // progress must be allowed to end.
  watcher.reset();
}

}  // namespace platform::netconfig
