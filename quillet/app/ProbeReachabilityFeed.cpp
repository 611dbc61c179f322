/*
 * Sits between reachability targets and a VpnProbe. Wrapped targets report every flag change to
 * the feed, which remembers the latest flags and passes their 0/1 status to the attached probe's
 * reachability manager. Flags can arrive before any probe exists, and attach replays the last
 * ones. The mutex guards only lastFlags_ and probe_, and setStatus is called after the lock is
 * released.
 */
#include "quillet/app/ProbeReachabilityFeed.h"

#include <utility>

#include "platform/netconfig/DefaultRouteReachability.h"
#include "quillet/session/ReachabilityMonitor.h"

namespace quillet {
namespace {

// Passes everything to the wrapped target; its changes go to the feed as well.
class FedTarget final : public platform::netconfig::NetworkReachability {
 public:
  FedTarget(std::shared_ptr<NetworkReachability> target, std::weak_ptr<ProbeReachabilityFeed> feed)
      : target_(std::move(target)), feed_(std::move(feed)) {}

  std::optional<std::uint32_t> flags() const override { return target_->flags(); }

  // A null callback clears the target's callback. Otherwise, on each change the feed hears first
  // and the caller's callback runs second; if the feed is already gone, it is skipped.
  bool setCallback(Callback callback) override {
    if (!callback) return target_->setCallback(nullptr);
    return target_->setCallback(
        [feed = feed_, callback = std::move(callback)](std::uint32_t flags) {
          if (const auto self = feed.lock()) self->flagsChanged(flags);
          callback(flags);
        });
  }

  bool scheduleWithQueue(std::shared_ptr<platform::DispatchQueue> queue) override {
    return target_->scheduleWithQueue(std::move(queue));
  }

  void unschedule() override { target_->unschedule(); }

 private:
  const std::shared_ptr<NetworkReachability> target_;
  const std::weak_ptr<ProbeReachabilityFeed> feed_;
};

}  // namespace

std::shared_ptr<ProbeReachabilityFeed::Target> ProbeReachabilityFeed::makeTarget() {
  return wrap(std::make_shared<platform::netconfig::DefaultRouteReachability>());
}

std::shared_ptr<ProbeReachabilityFeed::Target> ProbeReachabilityFeed::wrap(
    std::shared_ptr<Target> target) {
  // Seeds the feed with the target's current flags, if it has any. If this feed is not owned by a
  // shared_ptr, weak_from_this is empty and the wrapper never reaches it.
  if (const auto flags = target->flags()) flagsChanged(*flags);
  return std::make_shared<FedTarget>(std::move(target), weak_from_this());
}

void ProbeReachabilityFeed::attach(std::weak_ptr<network::VpnProbe> probe) {
  std::optional<std::uint32_t> flags;
  {
    std::lock_guard lock(mutex_);
    probe_ = probe;
    flags = lastFlags_;
  }
  if (!flags) return;
  if (const auto attached = probe.lock()) attached->reachabilityManager().setStatus(status(*flags));
}

int ProbeReachabilityFeed::status(std::uint32_t flags) {
  return ReachabilityMonitor::isReachable(flags) ? 1 : 0;
}

void ProbeReachabilityFeed::flagsChanged(std::uint32_t flags) {
  std::shared_ptr<network::VpnProbe> probe;
  {
    std::lock_guard lock(mutex_);
    lastFlags_ = flags;
    probe = probe_.lock();
  }
  if (probe) probe->reachabilityManager().setStatus(status(flags));
}

}  // namespace quillet
