/*
 * Keeps one one-shot timer on the main queue that asks the VPN session to change its address once
 * per period of connected time. Each `connected` report and each explicit request goes through
 * requestRearm. It synchronizes the settings on the scheduler's serial queue, then hops to the
 * main queue. There rearm drops the old timer and computes the next fire time. When the timer
 * fires, timerFired hands the change to the session together with the user-request count captured
 * at arming. A change that reports an error re-arms for the next whole period of the same
 * connection.
 */
#include "quillet/session/IpChangeScheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "quillet/core/BlockTimer.h"

namespace quillet::session {

std::shared_ptr<IpChangeScheduler> IpChangeScheduler::create(
    std::shared_ptr<platform::UserDefaults> defaults,
    std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager,
    std::shared_ptr<platform::Logger> logger, std::shared_ptr<platform::DispatchQueue> mainQueue) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<IpChangeScheduler> scheduler(new IpChangeScheduler(
      std::move(defaults), std::move(vpnSessionManager), std::move(logger), std::move(mainQueue)));
  // Every report counts, whatever the old and new values: a reconnect reports true
  // again with a new connection time.
  scheduler->vpnSessionManager_->connected().observe(
      [weakScheduler = std::weak_ptr(scheduler)](bool, bool) {
        if (const auto self = weakScheduler.lock()) self->scheduleIpAddressChange();
      });
  // The first arming does not wait for a report of `connected`.
  scheduler->scheduleIpAddressChange();
  return scheduler;
}

IpChangeScheduler::IpChangeScheduler(std::shared_ptr<platform::UserDefaults> defaults,
                                     std::shared_ptr<VpnSessionManagerProtocol> vpnSessionManager,
                                     std::shared_ptr<platform::Logger> logger,
                                     std::shared_ptr<platform::DispatchQueue> mainQueue)
    : defaults_(std::move(defaults)),
      vpnSessionManager_(std::move(vpnSessionManager)),
      logger_(std::move(logger)),
      mainQueue_(std::move(mainQueue)),
      queue_(platform::OperationQueue::create(kQueueName)) {}

void IpChangeScheduler::scheduleIpAddressChange() { requestRearm(Arming::afterConnection); }

void IpChangeScheduler::requestRearm(Arming arming) {
  // Weak captures let queued work finish harmlessly once the scheduler is gone.
  queue_->addOperation([weakSelf = weak_from_this(), arming] {
    const auto self = weakSelf.lock();
    if (!self) return;
    // The main application writes the period just before it asks to re-arm.
    self->defaults_->synchronize();
    self->mainQueue_->async([weakSelf, arming] {
      if (const auto strongSelf = weakSelf.lock()) strongSelf->rearm(arming);
    });
  });
}

void IpChangeScheduler::rearm(Arming arming) {
  // Invalidating first means any re-arm that returns early leaves no timer armed, whether the VPN
  // is down or the period is not positive.
  if (timer_) timer_->invalidate();
  if (!vpnSessionManager_->connected().value()) return;
  const std::int64_t setting = defaults_->integerForKey(kPeriodKey).value_or(0);
  if (setting <= 0) return;

  // A setting of 30 gives a period of 60.
  const double period = std::max(static_cast<double>(setting), kMinimumPeriodSeconds);
  const double connectedTime = vpnSessionManager_->connectedTime();
  const double now =
      std::chrono::duration<double>(mainQueue_->clock()->wallNow().time_since_epoch()).count();
  double interval = 0;
  if (arming == Arming::afterConnection) {
    // With the connection up at 1000, a period of 300 and now at 1100, the interval is 200. If now
    // is 1400 because the period was shortened, max(1, -100) gives 1.
    interval = std::max(kMinimumDelaySeconds, connectedTime + period - now);
  } else {
    // With the connection up at 1000, a period of 300 and now at 1650, floor(650 / 300) is 2 and
    // the interval is 1000 + 900 - 1650 = 250. A now before the connection time clamps to 0
    // periods.
    const double periodsPassed = std::max(0.0, std::floor((now - connectedTime) / period));
    interval = connectedTime + (periodsPassed + 1) * period - now;
  }
  timer_ = BlockTimer::scheduledTimerAfter(
      interval, false,
      [weakSelf = weak_from_this(), seen = vpnSessionManager_->userRequests()](platform::Timer&) {
        if (const auto self = weakSelf.lock()) self->timerFired(seen);
      });
}

void IpChangeScheduler::timerFired(std::uint64_t seen) {
  logger_->write(platform::LogLevel::Info, "scheduleIpAddressChange()", __FILE__, __LINE__,
                 "Scheduled IP change");
  // A request of the user since the timer was armed, or a VPN that is not up, cancels it.
  // A VPN that stayed up reports nothing that would arm the next change.
  vpnSessionManager_->changeIpAddressWithDisconnectReason(
      kDisconnectReason, kConnectReason, VpnSessionManagerProtocol::UserRequestsSeen{seen},
      [weakSelf = weak_from_this()](const platform::OptionalError& error) {
        if (!error) return;
        if (const auto self = weakSelf.lock()) self->requestRearm(Arming::nextPeriod);
      });
}

}  // namespace quillet::session
