#include "quillet/session/VpnConnection.h"

#include <utility>

#include "common/localization/Localization.h"
#include "quillet/contracts/VpnSessionManagerProtocol.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/core/ShortDescription.h"

namespace quillet::session {

namespace {

constexpr std::int64_t kStatusNone = 0;
constexpr std::int64_t kStatusNotInstalled = 1;
constexpr std::int64_t kStatusDisconnected = 2;
constexpr std::int64_t kStatusConnecting = 3;
constexpr std::int64_t kStatusConnected = 4;
constexpr std::int64_t kStatusConnectingFurther = 5;
constexpr std::int64_t kStatusDisconnecting = 6;

constexpr std::int32_t kReasonSystemReconnect = 5;
constexpr std::int32_t kReasonNotification = 6;
constexpr std::int32_t kDisconnectReasonConnecting = 9;
constexpr std::int32_t kDisconnectReasonUnreachable = 10;
constexpr std::int32_t kDisconnectReasonCaptivePortal = 11;
constexpr std::int32_t kDisconnectReasonSystem = 4;
constexpr std::int32_t kSourceUser = 1;
constexpr std::int32_t kSourceSystem = 2;
constexpr std::int32_t kSourceAutomatic = 3;
constexpr std::uint32_t kNoFlags = 0xFFFFFFFF;

bool isUserRequest(std::int32_t reason) {
  return (reason & VpnSessionManagerProtocol::kUserRequestBit) != 0;
}
std::int32_t sourceTypeOf(std::int32_t reason) {
  return isUserRequest(reason) ? kSourceUser : kSourceAutomatic;
}
bool isEnded(std::int64_t status) { return status <= kStatusDisconnected; }
// Connecting or connected: a stop asked earlier did not hold.
bool isStarting(std::int64_t status) {
  return status == kStatusConnecting || status == kStatusConnectingFurther ||
         status == kStatusConnected;
}
bool isNotInstalledOrDisconnected(std::int64_t status) {
  return status == kStatusNotInstalled || status == kStatusDisconnected;
}
// Disconnects that are followed at once by a connect keep an active kill switch up.
bool keepsKillSwitch(std::int32_t reason) {
  return reason == 2 || reason == 12 || reason == 132 || reason == 134;
}

platform::Error connectError() {
  return HalcyraErrorDomain::make(
      HalcyraErrorDomain::kConnectFailed,
      common::Localization::L("ConnectionErrorConnect", std::string("Localizable")));
}

bool isCaptivePortalError(const platform::Error& error) {
  return error.domain == HalcyraErrorDomain::kDomain &&
         error.code == HalcyraErrorDomain::kCaptivePortal;
}

}  // namespace

std::shared_ptr<VpnConnection> VpnConnection::create(Dependencies dependencies) {
  std::shared_ptr<VpnConnection> connection(new VpnConnection(std::move(dependencies)));
  const std::weak_ptr<VpnConnection> weakConnection = connection;
  connection->deps_.vpnManager->setDelegate(weakConnection);
  connection->deps_.mainQueue->async([weakConnection] {
    if (const auto self = weakConnection.lock()) {
      self->vpnManagerStatusChanged(self->deps_.vpnManager->status(), kStatusNone);
    }
  });
  if (connection->deps_.notificationCenter) {
    connection->notificationRegistration_ = connection->deps_.notificationCenter->addObserver(
        kDisconnectNotification,
        [weakConnection](const platform::Notification&) {
          if (const auto self = weakConnection.lock()) self->disconnectWithNotification();
        },
        connection->deps_.mainQueue);
  }
  return connection;
}

VpnConnection::VpnConnection(Dependencies dependencies) : deps_(std::move(dependencies)) {}

VpnConnection::~VpnConnection() {
  if (timer_) timer_->invalidate();
}

platform::Clock::WallTime VpnConnection::now() const { return deps_.mainQueue->clock()->wallNow(); }

std::int64_t VpnConnection::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

std::int32_t VpnConnection::duration(platform::Clock::WallTime start,
                                     platform::Clock::WallTime now) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const auto split = [](platform::Clock::WallTime time) {
    const auto whole = duration_cast<seconds>(time.time_since_epoch());
    const auto micro = duration_cast<microseconds>(time.time_since_epoch() - whole);
    return std::pair<std::int64_t, std::int64_t>(whole.count(), micro.count());
  };
  const auto [nowSeconds, nowMicros] = split(now);
  const auto [startSeconds, startMicros] = split(start);
  return static_cast<std::int32_t>((nowSeconds - startSeconds) * 1000 +
                                   (nowMicros - startMicros) / 1000);
}

ConnectionReportContext VpnConnection::reportContextLocked() const {
  return ConnectionReportContext{.sourceType = sourceType_,
                                 .start = start_,
                                 .vpnTechnology = kVpnTechnology,
                                 .fqdn = fqdn_,
                                 .reason = reason_,
                                 .syslogStart = syslogStart_};
}

// The backend controller's address may be a URL; its host names the server we meant.
std::optional<std::string> VpnConnection::controllerHost() const {
  std::string address = deps_.hlcManager->controllerAddress();
  if (const auto scheme = address.find("://"); scheme != std::string::npos) {
    address.erase(0, scheme + 3);
  }
  address = address.substr(0, address.find_first_of("/?#"));
  if (const auto at = address.rfind('@'); at != std::string::npos) address.erase(0, at + 1);
  if (!address.empty() && address.front() != '[') address = address.substr(0, address.find(':'));
  if (address.empty()) return std::nullopt;
  return address;
}

bool VpnConnection::reconnecting() const {
  Lock lock(lock_);
  return connect_.has_value() && connectReason_ == kReasonSystemReconnect;
}

std::int64_t VpnConnection::connectedTime() const {
  Lock lock(lock_);
  return connectedTime_;
}

std::int32_t VpnConnection::connectReason() const {
  Lock lock(lock_);
  return connectReason_;
}

std::int32_t VpnConnection::disconnectReason() const {
  Lock lock(lock_);
  return disconnectReason_;
}

std::optional<std::string> VpnConnection::fqdn() const {
  Lock lock(lock_);
  return fqdn_;
}

void VpnConnection::setOnSystemDisconnect(
    std::function<void(const std::optional<std::string>& sessionId)> block) {
  Lock lock(lock_);
  onSystemDisconnect_ = std::move(block);
}

void VpnConnection::setOnSystemConnect(std::function<void()> block) {
  Lock lock(lock_);
  onSystemConnect_ = std::move(block);
}

void VpnConnection::finish(Lock& lock, Calls& calls) {
  if (lock.owns_lock()) lock.unlock();
  for (auto& call : calls) call();
  calls.clear();
}

template <typename Value>
void VpnConnection::publishLocked(Observable<Value>& flag, Value value, Calls& calls) {
  publications_.add([&flag, value] { flag.setValue(value); });
  calls.push_back([this] { publications_.run(); });
}

void VpnConnection::setConnectLocked(std::optional<PendingConnect> pending, Calls& calls) {
  const bool wasUnderWay = connect_.has_value();
  connect_ = std::move(pending);
  if (wasUnderWay != connect_.has_value()) publishLocked(connecting_, connect_.has_value(), calls);
}

std::optional<VpnConnection::PendingConnect> VpnConnection::takeConnectLocked(std::uint64_t id,
                                                                              Calls& calls) {
  if (!connect_ || (id != 0 && connect_->id != id)) return std::nullopt;
  std::optional<PendingConnect> taken = std::move(connect_);
  connect_.reset();
  publishLocked(connecting_, false, calls);
  return taken;
}

void VpnConnection::setDisconnectLocked(Completion completion, Calls& calls) {
  const bool wasUnderWay = static_cast<bool>(disconnect_);
  disconnect_ = std::move(completion);
  ++disconnectId_;
  const bool underWay = static_cast<bool>(disconnect_);
  if (wasUnderWay != underWay) publishLocked(disconnecting_, underWay, calls);
}

VpnConnection::Completion VpnConnection::takeDisconnectLocked(Calls& calls) {
  Completion taken = disconnect_;
  setDisconnectLocked(nullptr, calls);
  return taken;
}

void VpnConnection::setConnectedLocked(bool connected, Calls& calls) {
  isConnected_ = connected;
  // Every assignment is told, an equal one too.
  publishLocked(connected_, connected, calls);
}

void VpnConnection::invalidateTimerLocked(Calls& calls) {
  if (!timer_) return;
  calls.push_back([timer = std::exchange(timer_, nullptr)] { timer->invalidate(); });
}

void VpnConnection::scheduleTimerLocked(platform::Clock::Duration interval,
                                        void (VpnConnection::*action)(platform::Timer&),
                                        Calls& calls) {
  invalidateTimerLocked(calls);
  timer_ = platform::Timer::scheduled(
      interval, false,
      [weakSelf = weak_from_this(), action](platform::Timer& timer) {
        if (const auto self = weakSelf.lock()) ((*self).*action)(timer);
      },
      deps_.mainQueue);
}

bool VpnConnection::claimTimerLocked(const platform::Timer& timer) {
  if (timer_.get() != &timer) return false;
  timer_.reset();
  return true;
}

void VpnConnection::connectWithReason(std::int32_t reason, const std::optional<std::string>& fqdn,
                                      ConnectCompletion completion) {
  const auto start = now();
  const std::int64_t status = deps_.vpnManager->status();
  const std::optional<std::string> server = fqdn ? fqdn : controllerHost();
  Calls calls;
  Lock lock(lock_);
  // Our stop has not taken the service down yet, though its timer ended the request: the
  // stop goes on, so that this connect can follow it.
  if (!disconnect_ && !connect_ && disconnectAskedLast_ && status >= kStatusConnecting) {
    stopAgainLocked(calls);
  }
  // A stop under way comes first, whatever the service reports meanwhile: the newest
  // connect follows it, and one that was to follow gives way.
  if (disconnect_) {
    AgentLog("Connect with reason %d, postponing till disconnect is complete", reason);
    auto postponed = std::make_shared<PostponedConnect>(reason, fqdn, std::move(completion));
    dropNextConnectLocked(NextConnectEnd::byConnect, calls);
    next_ = postponed;
    deps_.mainQueue->after(kPendingDisconnectWait, [postponed] {
      if (!postponed->claim()) return;
      AgentLog("Connect with reason %d, disconnect didn't occur within 5sec, skipping",
               postponed->reason);
      postponed->completion(true, false, std::nullopt);
    });
    finish(lock, calls);
    return;
  }
  if (status >= kStatusConnecting) {
    AgentLog("Connect with reason %d when in network connection state %ld, skipping", reason,
             static_cast<long>(status));
    disconnectAskedLast_ = false;
    lock.unlock();
    completion(true, false, std::nullopt);
    return;
  }
  if (connect_) {
    AgentLog("Connect with reason %d in already connecting state, skipping", reason);
    lock.unlock();
    completion(true, false, std::nullopt);
    return;
  }

  invalidateTimerLocked(calls);
  AgentLog("Connecting (%d)", reason);
  disconnectAskedLast_ = false;
  const std::uint64_t id = ++lastConnectId_;
  sourceType_ = sourceTypeOf(reason);
  fqdn_ = server;
  start_ = start;
  connectReason_ = reason;
  reason_ = reason;
  disconnectReason_ = kDisconnectReasonConnecting;
  syslogStart_ = nowSeconds();
  setConnectLocked(PendingConnect{id, std::move(completion)}, calls);
  calls.push_back([killSwitch = deps_.killSwitch] {
    killSwitch->state(
        [killSwitch](bool enabled, bool active, bool, const platform::OptionalError&) {
          if (!enabled || active) return;
          AgentLogInfo("Activating Kill Switch");
          killSwitch->setWithActive(true, [](const platform::OptionalError&) {});
        });
  });
  calls.push_back([this, id, reason, fqdn] {
    deps_.reachability->checkWithTimeout(
        isUserRequest(reason) ? kUserReachabilityTimeout : kReachabilityTimeout,
        [weakSelf = weak_from_this(), id, reason, fqdn](
            bool captivePortal, const platform::OptionalError& error, std::uint32_t flags) {
          if (const auto self = weakSelf.lock()) {
            self->reachabilityChecked(id, reason, fqdn, captivePortal, error, flags);
          }
        });
  });
  finish(lock, calls);
}

void VpnConnection::reachabilityChecked(std::uint64_t id, std::int32_t reason,
                                        std::optional<std::string> requestedFqdn,
                                        bool captivePortal, const platform::OptionalError& error,
                                        std::uint32_t flags) {
  const auto at = now();
  const bool killSwitchActive = deps_.killSwitch->enabled() && deps_.killSwitch->active();
  const std::optional<std::string> server = requestedFqdn ? requestedFqdn : controllerHost();
  Calls calls;
  Lock lock(lock_);
  if (!connect_ || connect_->id != id) {
    AgentLogInfo("Connect has been cancelled during reachability evaluation");
    return;
  }
  if (captivePortal) {
    calls.push_back(
        [this, source = sourceType_, elapsed = duration(start_, at), flags, fqdn = fqdn_, reason] {
          deps_.pemmitClient->connectFailEvent(source, elapsed, kVpnTechnology, flags,
                                               deps_.correlationId->generate(), fqdn, std::nullopt,
                                               reason, 4, 0, 2, "Captive portal", std::nullopt);
        });
    disconnectReason_ = kDisconnectReasonCaptivePortal;
    auto pending = takeConnectLocked(id, calls);
    calls.push_back(
        [pending = std::move(pending), error] { pending->completion(false, true, error); });
    finish(lock, calls);
    return;
  }
  if (error) {
    calls.push_back([this, elapsed = duration(start_, at), flags, server, reason,
                     description = shortDescription(*error)] {
      deps_.pemmitClient->connectFailEvent(sourceTypeOf(reason), elapsed, kVpnTechnology, flags,
                                           deps_.correlationId->generate(), server, std::nullopt,
                                           reason, reason == kReasonSystemReconnect ? 6 : 3, 0, 2,
                                           description, std::nullopt);
    });
    disconnectReason_ = kDisconnectReasonUnreachable;
    auto pending = takeConnectLocked(id, calls);
    calls.push_back(
        [pending = std::move(pending), error] { pending->completion(false, false, error); });
    finish(lock, calls);
    return;
  }
  lock.unlock();
  if (killSwitchActive) {
    AgentLogInfo("Updating Kill Switch remote services table");
    deps_.killSwitch->updateRemoteServicesWithCompletion(
        [weakSelf = weak_from_this(), id, requestedFqdn, flags](const platform::OptionalError&) {
          if (const auto self = weakSelf.lock()) self->startConnection(id, requestedFqdn, flags);
        });
    return;
  }
  startConnection(id, std::move(requestedFqdn), flags);
}

void VpnConnection::startConnection(std::uint64_t id, std::optional<std::string> requestedFqdn,
                                    std::uint32_t flags) {
  {
    Lock lock(lock_);
    if (!connect_ || connect_->id != id) return;
    syslogStart_ = nowSeconds();
    connectCanRetryUntil_ = syslogStart_ + kRetryWindowSeconds;
    AgentLog("Connect starting connection");
    connect_->serviceAsked = true;
    ++startsNotBegun_;
  }
  deps_.mainQueue->async([weakSelf = weak_from_this(), id] {
    const auto self = weakSelf.lock();
    if (!self) return;
    Calls calls;
    Lock lock(self->lock_);
    if (self->connect_ && self->connect_->id == id) {
      self->scheduleTimerLocked(kConnectTimeout, &VpnConnection::connectTimerExpired, calls);
    }
    finish(lock, calls);
  });
  deps_.vpnManager->connectWithFqdn(
      requestedFqdn.value_or(std::string()),
      [weakSelf = weak_from_this(), id, flags](const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        const std::uint32_t flagsNow = error ? self->deps_.reachability->flags() : 0;
        Calls calls;
        Lock lock(self->lock_);
        if (error) self->forgetPendingStartLocked();
        if (!error) {
          self->connectCanRetryUntil_ = self->nowSeconds() + kRetryWindowSeconds;
          self->stopCancelledStartLocked(calls);
          finish(lock, calls);
          return;
        }
        AgentLog("Connect vpn manager returned error %s", error->description.c_str());
        const ConnectionReportContext context = self->reportContextLocked();
        const std::string description = "Connect failed / " + shortDescription(*error);
        const long code = error->code;
        calls.push_back([self, weakSelf, context, flags, flagsNow, description, code] {
          self->deps_.reports->connectionLog(
              context.syslogStart,
              [weakSelf, context, flags, flagsNow, description, code](const std::string& log) {
                const auto strongSelf = weakSelf.lock();
                if (!strongSelf) return;
                strongSelf->deps_.pemmitClient->connectFailEvent(
                    context.sourceType, duration(context.start, strongSelf->now()),
                    context.vpnTechnology, flags, strongSelf->deps_.correlationId->generate(),
                    context.fqdn, std::nullopt, context.reason, flagsNow != 0 ? 100 : 3, code,
                    flagsNow != 0 ? 1 : 2, description, log);
              });
        });
        self->invalidateTimerLocked(calls);
        self->connectCanRetryUntil_ = 0;
        if (auto pending = self->takeConnectLocked(id, calls)) {
          calls.push_back(
              [pending = std::move(pending), error] { pending->completion(false, false, error); });
        }
        finish(lock, calls);
      });
}

void VpnConnection::disconnectWithReason(std::int32_t reason, Completion completion) {
  stop(reason, std::move(completion), Stop::disconnect);
}

void VpnConnection::replaceConnectWithReason(std::int32_t reason, Completion completion) {
  stop(reason, std::move(completion), Stop::replaceConnect);
}

void VpnConnection::stop(std::int32_t reason, Completion completion, Stop kind) {
  const bool isDisconnect = kind == Stop::disconnect;
  const auto start = now();
  const bool killSwitchActive = deps_.killSwitch->enabled() && deps_.killSwitch->active();
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  disconnectAskedLast_ = true;
  // The last request decides what follows the stop: after a disconnect nothing does, and
  // after a replace the caller asks its newer connect itself.
  dropNextConnectLocked(isDisconnect ? NextConnectEnd::byDisconnect : NextConnectEnd::byConnect,
                        calls);
  // A connect that replaces another is no disconnect: the traffic stays blocked.
  const auto killSwitchStep = [&] {
    if (!isDisconnect || keepsKillSwitch(reason) || !killSwitchActive) return;
    AgentLogInfo("Deactivating Kill Switch");
    calls.push_back([killSwitch = deps_.killSwitch] {
      killSwitch->setWithActive(false, [](const platform::OptionalError&) {});
    });
  };
  if (disconnect_) {
    // The stop under way becomes this request's too: it ends the VPN the way this request
    // says, and answers it when the VPN is down or the disconnect timer, run anew for it,
    // gives up.
    AgentLog("Disconnect with reason %d in already disconnecting state, joining it", reason);
    killSwitchStep();
    if (isDisconnect) recordDisconnectLocked(reason, start);
    // The pending stop may have been overtaken by a start that was asked before it.
    if (isStarting(status)) stopAgainLocked(calls);
    disconnect_ = [first = std::move(disconnect_),
                   completion = std::move(completion)](const platform::OptionalError& error) {
      first(error);
      completion(error);
    };
    scheduleTimerLocked(kDisconnectTimeout, &VpnConnection::disconnectTimerExpired, calls);
    finish(lock, calls);
    return;
  }
  invalidateTimerLocked(calls);
  if (isDisconnect) {
    AgentLog("Disconnecting %s (%d)", connect_ ? "and cancelling connect" : "", reason);
  } else {
    AgentLog("Stopping the connect under way for a newer one (%d)", reason);
  }
  killSwitchStep();
  auto cancelled = takeConnectLocked(0, calls);
  if (!cancelled) {
    if (isDisconnect) recordDisconnectLocked(reason, start);
    setDisconnectLocked(std::move(completion), calls);
  } else {
    // The disconnect is under way from here on, so a connect asked meanwhile waits for
    // it; but the cancelled connect completes first, seeing the state it had, and only
    // then do the disconnect's reason and flag follow.
    disconnect_ = std::move(completion);
    ++disconnectId_;
    calls.push_back([this, cancelled = std::move(cancelled)] {
      cancelled->completion(true, false, std::nullopt);
      deps_.reachability->cancel();
    });
    calls.push_back([this, id = disconnectId_, reason, start, isDisconnect] {
      Calls recorded;
      Lock relock(lock_);
      const bool underWay = disconnectId_ == id;
      // Finished already by a status change, with no disconnect since: its reason still
      // explains the end of the connection.
      const bool finished = disconnectId_ == id + 1 && !disconnect_;
      if (!underWay && !finished) return;
      if (isDisconnect) recordDisconnectLocked(reason, start);
      if (underWay) publishLocked(disconnecting_, true, recorded);
      finish(relock, recorded);
    });
  }
  scheduleTimerLocked(kDisconnectTimeout, &VpnConnection::disconnectTimerExpired, calls);

  // Every other agent instance hears of it; this one ignores its own post, since its
  // disconnect is under way by now.
  if (deps_.notificationCenter) {
    calls.push_back([center = deps_.notificationCenter] {
      if (const auto error = center->post(kDisconnectNotification)) {
        AgentLog("Failed to post the disconnect notification: %s", error->description.c_str());
      }
    });
  }
  askServiceToStopLocked(calls);
  finish(lock, calls);
}

void VpnConnection::recordDisconnectLocked(std::int32_t reason, platform::Clock::WallTime start) {
  sourceType_ = sourceTypeOf(reason);
  start_ = start;
  disconnectReason_ = reason;
  reason_ = reason;
}

void VpnConnection::stopCancelledStartLocked(Calls& calls) {
  if (connect_ || !disconnectAskedLast_) return;
  stopAgainLocked(calls);
}

void VpnConnection::stopAgainLocked(Calls& calls) {
  AgentLog("VPN start overtook the disconnect, stopping it again");
  if (disconnect_) {
    // The stop under way ends when the service is down; this answer changes nothing.
    calls.push_back([manager = deps_.vpnManager] {
      manager->disconnect([](const platform::OptionalError&) {});
    });
    return;
  }
  // The stop ended before the start came up, so this is a stop under way of its own: a
  // connect asked meanwhile follows it, and it is bounded as every stop is.
  setDisconnectLocked([](const platform::OptionalError&) {}, calls);
  scheduleTimerLocked(kDisconnectTimeout, &VpnConnection::disconnectTimerExpired, calls);
  askServiceToStopLocked(calls);
}

void VpnConnection::askServiceToStopLocked(Calls& calls) {
  calls.push_back([this, id = disconnectId_] {
    const std::int64_t statusBefore = deps_.vpnManager->status();
    deps_.vpnManager->disconnect(
        [weakSelf = weak_from_this(), id, statusBefore](const platform::OptionalError& error) {
          if (const auto self = weakSelf.lock()) self->disconnectFinished(id, statusBefore, error);
        });
  });
}

void VpnConnection::forgetPendingStartLocked() {
  if (startsNotBegun_ > 0) --startsNotBegun_;
}

void VpnConnection::endStopLocked(const platform::OptionalError& error, Calls& calls) {
  invalidateTimerLocked(calls);
  Completion completion = takeDisconnectLocked(calls);
  calls.push_back([completion = std::move(completion), error] { completion(error); });
  if (!next_) return;
  // It stays the one that follows until its turn comes, so a disconnect asked before that
  // still cancels it.
  calls.push_back([this, next = next_] {
    deps_.mainQueue->async([weakSelf = weak_from_this(), next] {
      const auto self = weakSelf.lock();
      if (!self) return;
      {
        Lock lock(self->lock_);
        if (self->next_ == next) self->next_.reset();
      }
      if (!next->claim()) return;
      self->connectWithReason(next->reason, next->fqdn, std::move(next->completion));
    });
  });
}

void VpnConnection::dropNextConnectLocked(NextConnectEnd end, Calls& calls) {
  auto next = std::exchange(next_, nullptr);
  if (!next || !next->claim()) return;
  calls.push_back([next = std::move(next), end] {
    if (end == NextConnectEnd::byDisconnect) {
      AgentLog("Connect with reason %d cancelled by a later disconnect", next->reason);
    } else {
      AgentLog("Connect with reason %d replaced by a later connect", next->reason);
    }
    next->completion(true, false, std::nullopt);
  });
}

void VpnConnection::disconnectFinished(std::uint64_t id, std::int64_t statusBefore,
                                       const platform::OptionalError& error) {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  if (!disconnect_ || disconnectId_ != id) return;
  if (!error && !isNotInstalledOrDisconnected(status)) return;
  if (isNotInstalledOrDisconnected(statusBefore)) setConnectedLocked(false, calls);
  // The service refused the stop: the VPN stays up, and an end of it later is a drop.
  if (error && isConnected_) disconnectAskedLast_ = false;
  endStopLocked(error, calls);
  finish(lock, calls);
}

void VpnConnection::disconnectWithNotification() {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  if (disconnect_) return;
  if (status != kStatusConnected) {
    AgentLog("Disconnect notification ignored in network connection state %ld",
             static_cast<long>(status));
    return;
  }
  if (connect_) {
    AgentLog("Disconnect notification ignored, connect in progress");
    return;
  }
  start_ = now();
  disconnectReason_ = kReasonNotification;
  reason_ = kReasonNotification;
  sourceType_ = kSourceAutomatic;
  setDisconnectLocked([](const platform::OptionalError&) {}, calls);
  scheduleTimerLocked(kDisconnectTimeout, &VpnConnection::disconnectTimerExpired, calls);
  finish(lock, calls);
}

void VpnConnection::vpnManagerStatusChanged(std::int64_t newStatus, std::int64_t oldValue) {
  const std::uint32_t flags = deps_.reachability->flags();
  Calls calls;
  Lock lock(lock_);
  if (newStatus == kStatusConnected) {
    invalidateTimerLocked(calls);
    AgentLogInfo("Connection timer invalidated");
  }

  // A start asked before our stop came up after it: it is not ours to keep or to tell. It
  // is stopped again, as a stop under way of its own when the first one has ended, so
  // that a connect asked meanwhile follows it.
  const bool startedForNobody = !connect_ && (disconnect_ || disconnectAskedLast_);
  if (isStarting(newStatus) && !isStarting(oldValue) && oldValue != kStatusNone) {
    forgetPendingStartLocked();
    if (startedForNobody) stopAgainLocked(calls);
  }
  if (!isConnected_) {
    if (newStatus == kStatusConnected && startedForNobody) {
      // The stop takes it down.
    } else if (newStatus == kStatusConnected) {
      connectedTransition(flags, calls);
    } else if (oldValue == kStatusNone) {
      calls.push_back([ipInfo = deps_.ipInfo] { ipInfo->onDisconnect(); });
      setConnectedLocked(false, calls);
    } else if (newStatus == kStatusDisconnected && oldValue == kStatusConnected) {
      // The manager may report the drop before our answer to its connected report.
      deps_.mainQueue->after(kDropRecheckDelay, [weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (!self) return;
        const bool stillDown = self->deps_.vpnManager->status() == kStatusDisconnected;
        bool connected = false;
        {
          Lock selfLock(self->lock_);
          connected = self->isConnected_;
        }
        if (stillDown && connected) {
          self->vpnManagerStatusChanged(kStatusDisconnected, kStatusConnected);
        }
      });
    }
  }

  if (isConnected_ && isEnded(newStatus)) {
    // The end of a VPN that our stop was asked for is that stop's, even when the stop
    // ended first (its answer came before this report, or its timer gave up).
    const bool disconnectUnderWay = disconnect_ || disconnectAskedLast_;
    // The session id is taken before the IP information is reset.
    auto sessionId = std::make_shared<std::optional<std::string>>();
    calls.push_back([this, sessionId, context = reportContextLocked(), disconnectUnderWay] {
      *sessionId = deps_.ipInfo->sessionId();
      deps_.pemmitClient->setRealIPAddress(std::nullopt);
      deps_.reports->reportDisconnectEvent(context, disconnectUnderWay);
      deps_.ipInfo->onDisconnect();
    });
    fqdn_.reset();
    if (!disconnectUnderWay) disconnectReason_ = kDisconnectReasonSystem;
    setConnectedLocked(false, calls);
    if (!disconnectUnderWay && onSystemDisconnect_) {
      calls.push_back([block = onSystemDisconnect_, sessionId] { block(*sessionId); });
    }
  }

  if (connect_ && connect_->serviceAsked && !connect_->failureReported &&
      (oldValue == kStatusConnecting || oldValue == kStatusConnectingFurther) &&
      (isEnded(newStatus) || newStatus == kStatusDisconnecting)) {
    calls.push_back([this, id = connect_->id, newStatus] { connectionFailed(id, newStatus); });
  }

  if (isEnded(newStatus) && oldValue >= kStatusConnecting) {
    if (disconnect_) endStopLocked(std::nullopt, calls);
    // Down, with no start of ours still to come: what the service does next is not ours.
    if (startsNotBegun_ == 0) disconnectAskedLast_ = false;
  }
  finish(lock, calls);
}

// With the lock held, on a connected report while `connected` is false.
void VpnConnection::connectedTransition(std::uint32_t flags, Calls& calls) {
  connectedTime_ = nowSeconds();
  calls.push_back([killSwitch = deps_.killSwitch] {
    killSwitch->state([killSwitch](bool enabled, bool, bool, const platform::OptionalError&) {
      if (!enabled) return;
      AgentLogInfo("Updating Kill Switch anchor");
      killSwitch->updateAnchorWithCompletion([](const platform::OptionalError&) {});
    });
  });
  std::int32_t source = kSourceSystem;
  std::int32_t elapsed = -1;
  std::uint32_t connectFlags = kNoFlags;
  if (connect_) {
    source = sourceType_;
    elapsed = duration(start_, now());
    connectFlags = flags;
  }
  calls.push_back([this, source, elapsed, connectFlags] {
    deps_.vpnManager->currentFqdn(
        [weakSelf = weak_from_this(), source, elapsed, connectFlags](
            const std::optional<std::string>& address, const platform::OptionalError&) {
          if (const auto self = weakSelf.lock()) {
            self->fqdnAnswered(source, elapsed, connectFlags, address);
          }
        });
  });
}

void VpnConnection::fqdnAnswered(std::int32_t source, std::int32_t elapsed, std::uint32_t flags,
                                 const std::optional<std::string>& address) {
  Calls calls;
  Lock lock(lock_);
  if (address) fqdn_ = address;
  calls.push_back([this, source, elapsed, flags, server = fqdn_] {
    deps_.ipInfo->onConnect(
        [weakSelf = weak_from_this(), source, elapsed, flags, server](
            const std::optional<std::string>& publicIp, const std::optional<std::string>& realIp) {
          const auto self = weakSelf.lock();
          if (!self) return;
          self->deps_.pemmitClient->setRealIPAddress(realIp);
          self->deps_.pemmitClient->connectSuccessEvent(source, elapsed, kVpnTechnology, flags,
                                                        self->deps_.correlationId->generate(),
                                                        server, publicIp);
        });
  });
  setConnectedLocked(true, calls);
  if (auto pending = takeConnectLocked(0, calls)) {
    calls.push_back(
        [pending = std::move(pending)] { pending->completion(false, false, std::nullopt); });
  }
  if (source == kSourceSystem) {
    syslogStart_ = nowSeconds();
    if (onSystemConnect_) calls.push_back(onSystemConnect_);
  }
  finish(lock, calls);
}

// A connect under way saw the manager fall back from connecting.
void VpnConnection::connectionFailed(std::uint64_t id, std::int64_t newStatus) {
  deps_.captivePortal->detectWithTimeout(
      kPortalCheckTimeout, [weakSelf = weak_from_this(), id, newStatus](
                               bool captivePortal, const platform::OptionalError&) {
        const auto self = weakSelf.lock();
        if (!self) return;
        Lock lock(self->lock_);
        // A disconnect may have cancelled the connect meanwhile: it must not start again.
        if (!self->connect_ || self->connect_->id != id || self->connect_->failureReported) {
          return;
        }
        const std::int64_t nowSeconds = self->nowSeconds();
        if (captivePortal || nowSeconds >= self->connectCanRetryUntil_ ||
            newStatus == kStatusNotInstalled) {
          lock.unlock();
          self->failConnect(id, newStatus);
          return;
        }
        self->connectCanRetryUntil_ = 0;
        lock.unlock();
        self->deps_.reports->connectionLog(nowSeconds - kRetryLogSeconds,
                                           [weakSelf, id, newStatus](const std::string& log) {
                                             if (const auto strongSelf = weakSelf.lock()) {
                                               strongSelf->retryLogRead(id, newStatus, log);
                                             }
                                           });
      });
}

void VpnConnection::retryLogRead(std::uint64_t id, std::int64_t newStatus, const std::string& log) {
  Calls calls;
  Lock lock(lock_);
  if (!connect_ || connect_->id != id || connect_->failureReported) return;
  if (log.find(kClockNotValidLogText) != std::string::npos) {
    invalidateTimerLocked(calls);
    if (auto pending = takeConnectLocked(id, calls)) {
      calls.push_back([pending = std::move(pending)] {
        pending->completion(false, false,
                            HalcyraErrorDomain::make(HalcyraErrorDomain::kClockNotValid));
      });
    }
    finish(lock, calls);
    return;
  }
  AgentLog("VPN connection failed, retrying");
  lock.unlock();
  deps_.vpnManager->currentFqdn(
      [weakSelf = weak_from_this(), id, newStatus](const std::optional<std::string>& address,
                                                   const platform::OptionalError&) {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (!address) {
          self->failConnect(id, newStatus);
          return;
        }
        {
          Lock selfLock(self->lock_);
          ++self->startsNotBegun_;
        }
        self->deps_.vpnManager->connectWithFqdn(
            *address, [weakSelf, id, newStatus](const platform::OptionalError& error) {
              const auto retried = weakSelf.lock();
              if (!retried) return;
              Calls stop;
              Lock retriedLock(retried->lock_);
              if (error) {
                retried->forgetPendingStartLocked();
                retriedLock.unlock();
                retried->failConnect(id, newStatus);
                return;
              }
              retried->stopCancelledStartLocked(stop);
              finish(retriedLock, stop);
            });
      });
}

void VpnConnection::failConnect(std::uint64_t id, std::int64_t newStatus) {
  Calls calls;
  Lock lock(lock_);
  if (!connect_ || connect_->id != id || connect_->failureReported) return;
  connect_->failureReported = true;
  invalidateTimerLocked(calls);
  calls.push_back([this, context = reportContextLocked(), newStatus,
                   completion = reportedFailureCompletion(id)] {
    deps_.reports->reportConnectFailed(context, 50, newStatus, completion);
  });
  finish(lock, calls);
}

ConnectionReports::ConnectFailedCompletion VpnConnection::reportedFailureCompletion(
    std::uint64_t id) {
  return [weakSelf = weak_from_this(), id](const platform::Error& error,
                                           std::int32_t disconnectReason) {
    const auto self = weakSelf.lock();
    if (!self) return;
    Calls calls;
    Lock lock(self->lock_);
    self->disconnectReason_ = disconnectReason;
    if (auto pending = self->takeConnectLocked(id, calls)) {
      calls.push_back([pending = std::move(pending), error] {
        pending->completion(false, isCaptivePortalError(error), error);
      });
    }
    finish(lock, calls);
  };
}

void VpnConnection::connectTimerExpired(platform::Timer& timer) {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  if (!claimTimerLocked(timer)) return;
  if (!connect_ || connect_->failureReported) return;
  if (status == kStatusConnected || isConnected_) {
    AgentLog("Connection timer expired when connected");
    return;
  }
  AgentLog("Connection timer expired in state %ld", static_cast<long>(status));
  if (!isNotInstalledOrDisconnected(status) && !disconnect_) {
    setDisconnectLocked([](const platform::OptionalError&) {}, calls);
    // The forced stop is bounded as every stop is, should the service never finish it.
    scheduleTimerLocked(kDisconnectTimeout, &VpnConnection::disconnectTimerExpired, calls);
  }
  // The forced stop's status change must not report this failure a second time.
  connect_->failureReported = true;
  calls.push_back([this, context = reportContextLocked(),
                   completion = reportedFailureCompletion(connect_->id)] {
    deps_.vpnManager->disconnect([](const platform::OptionalError&) {});
    deps_.reports->reportConnectFailed(context, 51, kStatusConnecting, completion);
  });
  finish(lock, calls);
}

void VpnConnection::disconnectTimerExpired(platform::Timer& timer) {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  if (!claimTimerLocked(timer)) return;
  if (!disconnect_) return;
  AgentLog("%s", isConnected_ ? "Disconnection timer expired"
                              : "Disconnection timer expired when not connected");
  const platform::OptionalError error =
      isConnected_ ? platform::OptionalError(connectError()) : std::nullopt;
  if (disconnectAskedLast_ && !isEnded(status)) {
    // Our own stop of a service that is not down yet is late, not over: whoever waits is
    // answered now, as the bound promises, but the stop goes on until the service reports
    // the VPN down, so a connect asked meanwhile follows it and that end stays the stop's.
    Completion answered = std::exchange(disconnect_, [](const platform::OptionalError&) {});
    calls.push_back([answered = std::move(answered), error] { answered(error); });
  } else {
    endStopLocked(error, calls);
  }
  finish(lock, calls);
}

void VpnConnection::removeProfileWithReason(std::int32_t reason, Completion completion) {
  const std::int64_t status = deps_.vpnManager->status();
  Lock lock(lock_);
  const char* skipped = nullptr;
  if (connect_) {
    skipped = "Profile removal during connect, skipping";
  } else if (disconnect_) {
    skipped = "Profile removal during disconnect, skipping";
  } else if (status == kStatusNone || status == kStatusNotInstalled) {
    skipped = "Profile not installed, skipping its removal";
  }
  if (skipped) {
    AgentLog("%s", skipped);
    lock.unlock();
    completion(HalcyraErrorDomain::make(HalcyraErrorDomain::kProfileRemovalSkipped));
    return;
  }
  const bool connected = isConnected_;
  lock.unlock();
  if (!connected) {
    AgentLog("Removing configuration profile due to %d", reason);
    deps_.vpnManager->removeProfile(std::move(completion));
    return;
  }
  AgentLog("Disconnecting due to configuration profile removal");
  deps_.vpnManager->disconnect(
      [manager = deps_.vpnManager, reason,
       completion = std::move(completion)](const platform::OptionalError&) mutable {
        AgentLog("Removing configuration profile due to %d", reason);
        manager->removeProfile(std::move(completion));
      });
}

std::optional<std::string> VpnConnection::lastConnectionMode() const {
  const auto settings = deps_.defaults->dictionaryForKey(kUserSettingsKey);
  if (!settings) return std::nullopt;
  const auto entry = settings->find(kConnectionModeKey);
  if (entry == settings->end()) return std::nullopt;
  if (const std::string* mode = entry->second.asString()) return *mode;
  return std::nullopt;
}

void VpnConnection::setLastConnectionMode(const std::string& mode) {
  auto settings = deps_.defaults->dictionaryForKey(kUserSettingsKey)
                      .value_or(platform::PropertyValue::Dictionary{});
  settings[kConnectionModeKey] = mode;
  if (const auto error = deps_.defaults->setObject(std::move(settings), kUserSettingsKey)) {
    AgentLog("Cannot store the connection mode: %s", error->description.c_str());
  }
}

void VpnConnection::currentLocation(LocationCompletion completion) {
  deps_.hlcManager->locationListWithCompletion(
      [weakSelf = weak_from_this(), completion = std::move(completion)](
          std::shared_ptr<const HLCLocationList> list, const platform::OptionalError&) {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (!list) {
          completion(nullptr, nullptr);
          return;
        }
        if (const auto known = self->fqdn()) {
          completion(list->locationWithFqdn(*known), list);
          return;
        }
        self->deps_.vpnManager->currentFqdn(
            [list, completion](const std::optional<std::string>& address,
                               const platform::OptionalError&) {
              completion(address ? list->locationWithFqdn(*address) : nullptr, list);
            });
      });
}

void VpnConnection::connectionLog(std::int64_t startTime, LogCompletion completion) {
  deps_.reports->connectionLog(startTime, std::move(completion));
}

}  // namespace quillet::session
