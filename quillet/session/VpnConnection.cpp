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
  Lock lock(lock_);
  invalidateTimerLocked();
}

platform::Clock::WallTime VpnConnection::now() const { return deps_.mainQueue->clock()->wallNow(); }

std::int64_t VpnConnection::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

std::int32_t VpnConnection::duration(platform::Clock::WallTime start,
                                     platform::Clock::WallTime now) {
  return static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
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

void VpnConnection::setConnectLocked(std::optional<PendingConnect> pending) {
  connect_ = std::move(pending);
  if (connecting_.value() != connect_.has_value()) connecting_.setValue(connect_.has_value());
}

std::optional<VpnConnection::PendingConnect> VpnConnection::takeConnectLocked(std::uint64_t id) {
  if (!connect_ || (id != 0 && connect_->id != id)) return std::nullopt;
  std::optional<PendingConnect> taken = std::exchange(connect_, std::nullopt);
  setConnectLocked(std::nullopt);
  return taken;
}

void VpnConnection::setDisconnectLocked(Completion completion) {
  disconnect_ = std::move(completion);
  ++disconnectId_;
  const bool underWay = static_cast<bool>(disconnect_);
  if (disconnecting_.value() != underWay) disconnecting_.setValue(underWay);
}

VpnConnection::Completion VpnConnection::takeDisconnectLocked() {
  Completion taken = std::exchange(disconnect_, nullptr);
  setDisconnectLocked(nullptr);
  return taken;
}

void VpnConnection::invalidateTimerLocked() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void VpnConnection::scheduleTimerLocked(platform::Clock::Duration interval,
                                        void (VpnConnection::*action)(platform::Timer&)) {
  invalidateTimerLocked();
  timer_ = platform::Timer::scheduled(
      interval, false,
      [weakSelf = weak_from_this(), action](platform::Timer& timer) {
        if (const auto self = weakSelf.lock()) ((*self).*action)(timer);
      },
      deps_.mainQueue);
}

void VpnConnection::connectWithReason(std::int32_t reason, const std::optional<std::string>& fqdn,
                                      ConnectCompletion completion) {
  const auto start = now();
  Lock lock(lock_);
  const std::int64_t status = deps_.vpnManager->status();
  if (status >= kStatusConnecting) {
    AgentLog("Connect with reason %d when in network connection state %ld, skipping", reason,
             static_cast<long>(status));
    lock.unlock();
    completion(true, false, std::nullopt);
    return;
  }
  if (disconnect_) {
    AgentLog("Connect with reason %d, postponing till disconnect is complete", reason);
    // Whichever comes first, the end of the disconnect or the end of the wait, decides.
    auto decided = std::make_shared<std::once_flag>();
    auto waiting = std::make_shared<bool>(true);
    auto claim = [decided, waiting] {
      bool first = false;
      std::call_once(*decided, [&] { first = true; });
      return first;
    };
    Completion replaced = std::move(disconnect_);
    disconnect_ = [weakSelf = weak_from_this(), claim, replaced = std::move(replaced), reason, fqdn,
                   completion](const platform::OptionalError& error) {
      const bool retry = claim();
      if (replaced) replaced(error);
      if (!retry) return;
      if (const auto self = weakSelf.lock()) {
        self->deps_.mainQueue->async([weakSelf, reason, fqdn, completion] {
          if (const auto strongSelf = weakSelf.lock()) {
            strongSelf->connectWithReason(reason, fqdn, completion);
          }
        });
      }
    };
    deps_.mainQueue->after(kPendingDisconnectWait, [claim, reason, completion] {
      if (!claim()) return;
      AgentLog("Connect with reason %d, disconnect didn't occur within 5sec, skipping", reason);
      completion(true, false, std::nullopt);
    });
    return;
  }
  if (connect_) {
    AgentLog("Connect with reason %d in already connecting state, skipping", reason);
    lock.unlock();
    completion(true, false, std::nullopt);
    return;
  }

  invalidateTimerLocked();
  AgentLog("Connecting (%d)", reason);
  const std::uint64_t id = ++lastConnectId_;
  sourceType_ = sourceTypeOf(reason);
  fqdn_ = fqdn ? fqdn : controllerHost();
  start_ = start;
  connectReason_ = reason;
  reason_ = reason;
  disconnectReason_ = kDisconnectReasonConnecting;
  syslogStart_ = nowSeconds();
  setConnectLocked(PendingConnect{id, std::move(completion)});

  deps_.killSwitch->state([killSwitch = deps_.killSwitch](bool enabled, bool active, bool,
                                                          const platform::OptionalError&) {
    if (!enabled || active) return;
    AgentLogInfo("Activating Kill Switch");
    killSwitch->setWithActive(true, [](const platform::OptionalError&) {});
  });
  lock.unlock();

  deps_.reachability->checkWithTimeout(
      isUserRequest(reason) ? kUserReachabilityTimeout : kReachabilityTimeout,
      [weakSelf = weak_from_this(), id, reason, fqdn](
          bool captivePortal, const platform::OptionalError& error, std::uint32_t flags) {
        if (const auto self = weakSelf.lock()) {
          self->reachabilityChecked(id, reason, fqdn, captivePortal, error, flags);
        }
      });
}

void VpnConnection::reachabilityChecked(std::uint64_t id, std::int32_t reason,
                                        std::optional<std::string> requestedFqdn,
                                        bool captivePortal, const platform::OptionalError& error,
                                        std::uint32_t flags) {
  Lock lock(lock_);
  if (!connect_ || connect_->id != id) {
    AgentLogInfo("Connect has been cancelled during reachability evaluation");
    return;
  }
  if (captivePortal) {
    deps_.pemmitClient->connectFailEvent(sourceType_, duration(start_, now()), kVpnTechnology,
                                         flags, deps_.correlationId->generate(), fqdn_,
                                         std::nullopt, reason, 4, 0, 2, "Captive portal",
                                         std::nullopt);
    disconnectReason_ = kDisconnectReasonCaptivePortal;
    auto pending = takeConnectLocked(id);
    lock.unlock();
    pending->completion(false, true, error);
    return;
  }
  if (error) {
    deps_.pemmitClient->connectFailEvent(
        sourceTypeOf(reason), duration(start_, now()), kVpnTechnology, flags,
        deps_.correlationId->generate(), requestedFqdn ? requestedFqdn : controllerHost(),
        std::nullopt, reason, reason == kReasonSystemReconnect ? 6 : 3, 0, 2,
        shortDescription(*error), std::nullopt);
    disconnectReason_ = kDisconnectReasonUnreachable;
    auto pending = takeConnectLocked(id);
    lock.unlock();
    pending->completion(false, false, error);
    return;
  }
  if (deps_.killSwitch->enabled() && deps_.killSwitch->active()) {
    AgentLogInfo("Updating Kill Switch remote services table");
    lock.unlock();
    deps_.killSwitch->updateRemoteServicesWithCompletion(
        [weakSelf = weak_from_this(), id, requestedFqdn, flags](const platform::OptionalError&) {
          if (const auto self = weakSelf.lock()) self->startConnection(id, requestedFqdn, flags);
        });
    return;
  }
  lock.unlock();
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
  }
  deps_.mainQueue->async([weakSelf = weak_from_this(), id] {
    const auto self = weakSelf.lock();
    if (!self) return;
    Lock lock(self->lock_);
    if (self->connect_ && self->connect_->id == id) {
      self->scheduleTimerLocked(kConnectTimeout, &VpnConnection::connectTimerExpired);
    }
  });
  deps_.vpnManager->connectWithFqdn(
      requestedFqdn.value_or(std::string()),
      [weakSelf = weak_from_this(), id, flags](const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        Lock lock(self->lock_);
        if (!error) {
          self->connectCanRetryUntil_ = self->nowSeconds() + kRetryWindowSeconds;
          return;
        }
        AgentLog("Connect vpn manager returned error %s", error->description.c_str());
        const ConnectionReportContext context = self->reportContextLocked();
        const std::uint32_t flagsNow = self->deps_.reachability->flags();
        const std::string description = "Connect failed / " + shortDescription(*error);
        const long code = error->code;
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
        self->invalidateTimerLocked();
        self->connectCanRetryUntil_ = 0;
        auto pending = self->takeConnectLocked(id);
        lock.unlock();
        if (pending) pending->completion(false, false, error);
      });
}

void VpnConnection::disconnectWithReason(std::int32_t reason, Completion completion) {
  const auto start = now();
  Lock lock(lock_);
  if (disconnect_) {
    AgentLog("Disconnect with reason %d in already disconnecting state, skipping", reason);
    lock.unlock();
    completion(std::nullopt);
    return;
  }
  invalidateTimerLocked();
  AgentLog("Disconnecting %s (%d)", connect_ ? "and cancelling connect" : "", reason);
  if (!keepsKillSwitch(reason) && deps_.killSwitch->enabled() && deps_.killSwitch->active()) {
    AgentLogInfo("Deactivating Kill Switch");
    deps_.killSwitch->setWithActive(false, [](const platform::OptionalError&) {});
  }
  if (auto cancelled = takeConnectLocked()) {
    cancelled->completion(true, false, std::nullopt);
    deps_.reachability->cancel();
  }
  sourceType_ = sourceTypeOf(reason);
  start_ = start;
  disconnectReason_ = reason;
  reason_ = reason;
  setDisconnectLocked(std::move(completion));
  const std::uint64_t id = disconnectId_;

  if (deps_.notificationCenter) {
    if (const auto error = deps_.notificationCenter->post(kDisconnectNotification)) {
      AgentLog("Failed to post the disconnect notification: %s", error->description.c_str());
    }
  }
  const std::int64_t statusBefore = deps_.vpnManager->status();
  scheduleTimerLocked(kDisconnectTimeout, &VpnConnection::disconnectTimerExpired);
  deps_.vpnManager->disconnect(
      [weakSelf = weak_from_this(), id, statusBefore](const platform::OptionalError& error) {
        if (const auto self = weakSelf.lock()) self->disconnectFinished(id, statusBefore, error);
      });
}

void VpnConnection::disconnectFinished(std::uint64_t id, std::int64_t statusBefore,
                                       const platform::OptionalError& error) {
  Lock lock(lock_);
  if (!disconnect_ || disconnectId_ != id) return;
  if (!error && !isNotInstalledOrDisconnected(deps_.vpnManager->status())) return;
  if (isNotInstalledOrDisconnected(statusBefore)) connected_.setValue(false);
  invalidateTimerLocked();
  Completion completion = takeDisconnectLocked();
  lock.unlock();
  completion(error);
}

void VpnConnection::disconnectWithNotification() {
  Lock lock(lock_);
  if (disconnect_) return;
  const std::int64_t status = deps_.vpnManager->status();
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
  setDisconnectLocked([](const platform::OptionalError&) {});
  scheduleTimerLocked(kDisconnectTimeout, &VpnConnection::disconnectTimerExpired);
}

void VpnConnection::vpnManagerStatusChanged(std::int64_t newStatus, std::int64_t oldValue) {
  Lock lock(lock_);
  if (newStatus == kStatusConnected) {
    invalidateTimerLocked();
    AgentLogInfo("Connection timer invalidated");
  }

  if (!connected_.value()) {
    if (newStatus == kStatusConnected) {
      connectedTransition();
    } else if (oldValue == kStatusNone) {
      deps_.ipInfo->onDisconnect();
      connected_.setValue(false);
    } else if (newStatus == kStatusDisconnected && oldValue == kStatusConnected) {
      // The manager may report the drop before our answer to its connected report.
      deps_.mainQueue->after(kDropRecheckDelay, [weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (self->deps_.vpnManager->status() == kStatusDisconnected && self->connected_.value()) {
          self->vpnManagerStatusChanged(kStatusDisconnected, kStatusConnected);
        }
      });
    }
  }

  if (connected_.value() && isEnded(newStatus)) {
    const auto sessionId = deps_.ipInfo->sessionId();
    deps_.pemmitClient->setRealIPAddress(std::nullopt);
    const bool disconnectUnderWay = static_cast<bool>(disconnect_);
    deps_.reports->reportDisconnectEvent(reportContextLocked(), disconnectUnderWay);
    fqdn_.reset();
    deps_.ipInfo->onDisconnect();
    if (!disconnectUnderWay) disconnectReason_ = kDisconnectReasonSystem;
    connected_.setValue(false);
    if (!disconnectUnderWay && onSystemDisconnect_) {
      const auto block = onSystemDisconnect_;
      block(sessionId);
    }
  }

  if (connect_ && (oldValue == kStatusConnecting || oldValue == kStatusConnectingFurther) &&
      (isEnded(newStatus) || newStatus == kStatusDisconnecting)) {
    connectionFailed(connect_->id, newStatus);
  }

  if (disconnect_ && isEnded(newStatus) && oldValue >= kStatusConnecting) {
    invalidateTimerLocked();
    Completion completion = takeDisconnectLocked();
    lock.unlock();
    completion(std::nullopt);
  }
}

// With the lock held, on a connected report while `connected` is false.
void VpnConnection::connectedTransition() {
  connectedTime_ = nowSeconds();
  deps_.killSwitch->state(
      [killSwitch = deps_.killSwitch](bool enabled, bool, bool, const platform::OptionalError&) {
        if (!enabled) return;
        AgentLogInfo("Updating Kill Switch anchor");
        killSwitch->updateAnchorWithCompletion([](const platform::OptionalError&) {});
      });
  std::int32_t source = kSourceSystem;
  std::int32_t elapsed = -1;
  std::uint32_t flags = kNoFlags;
  if (connect_) {
    source = sourceType_;
    elapsed = duration(start_, now());
    flags = deps_.reachability->flags();
  }
  deps_.vpnManager->currentFqdn(
      [weakSelf = weak_from_this(), source, elapsed, flags](
          const std::optional<std::string>& address, const platform::OptionalError&) {
        const auto self = weakSelf.lock();
        if (!self) return;
        Lock lock(self->lock_);
        if (address) self->fqdn_ = address;
        const auto server = self->fqdn_;
        self->deps_.ipInfo->onConnect(
            [weakSelf, source, elapsed, flags, server](const std::optional<std::string>& publicIp,
                                                       const std::optional<std::string>& realIp) {
              const auto strongSelf = weakSelf.lock();
              if (!strongSelf) return;
              strongSelf->deps_.pemmitClient->setRealIPAddress(realIp);
              strongSelf->deps_.pemmitClient->connectSuccessEvent(
                  source, elapsed, kVpnTechnology, flags,
                  strongSelf->deps_.correlationId->generate(), server, publicIp);
            });
        self->connected_.setValue(true);
        auto pending = self->takeConnectLocked();
        std::function<void()> onSystemConnect;
        if (source == kSourceSystem) {
          self->syslogStart_ = self->nowSeconds();
          onSystemConnect = self->onSystemConnect_;
        }
        lock.unlock();
        if (pending) pending->completion(false, false, std::nullopt);
        if (onSystemConnect) onSystemConnect();
      });
}

// With the lock held: a connect under way saw the manager fall back from connecting.
void VpnConnection::connectionFailed(std::uint64_t id, std::int64_t newStatus) {
  deps_.captivePortal->detectWithTimeout(
      kPortalCheckTimeout, [weakSelf = weak_from_this(), id, newStatus](
                               bool captivePortal, const platform::OptionalError&) {
        const auto self = weakSelf.lock();
        if (!self) return;
        Lock lock(self->lock_);
        // A disconnect may have cancelled the connect meanwhile: it must not start again.
        if (!self->connect_ || self->connect_->id != id) return;
        const std::int64_t nowSeconds = self->nowSeconds();
        if (captivePortal || nowSeconds >= self->connectCanRetryUntil_ ||
            newStatus == kStatusNotInstalled) {
          self->failConnect(id, newStatus);
          return;
        }
        self->connectCanRetryUntil_ = 0;
        lock.unlock();
        self->deps_.reports->connectionLog(
            nowSeconds - kRetryLogSeconds, [weakSelf, id, newStatus](const std::string& log) {
              const auto strongSelf = weakSelf.lock();
              if (!strongSelf) return;
              Lock innerLock(strongSelf->lock_);
              if (!strongSelf->connect_ || strongSelf->connect_->id != id) return;
              if (log.find(kClockNotValidLogText) != std::string::npos) {
                strongSelf->invalidateTimerLocked();
                auto pending = strongSelf->takeConnectLocked(id);
                innerLock.unlock();
                if (pending) {
                  pending->completion(false, false,
                                      HalcyraErrorDomain::make(HalcyraErrorDomain::kClockNotValid));
                }
                return;
              }
              AgentLog("VPN connection failed, retrying");
              innerLock.unlock();
              strongSelf->deps_.vpnManager->currentFqdn(
                  [weakSelf, id, newStatus](const std::optional<std::string>& address,
                                            const platform::OptionalError&) {
                    const auto manager = weakSelf.lock();
                    if (!manager) return;
                    if (!address) {
                      Lock failLock(manager->lock_);
                      manager->failConnect(id, newStatus);
                      return;
                    }
                    manager->deps_.vpnManager->connectWithFqdn(
                        *address, [weakSelf, id, newStatus](const platform::OptionalError& error) {
                          const auto retried = weakSelf.lock();
                          if (!retried || !error) return;
                          Lock failLock(retried->lock_);
                          retried->failConnect(id, newStatus);
                        });
                  });
            });
      });
}

// With the lock held: reports the failed connect and completes it with the report's error.
void VpnConnection::failConnect(std::uint64_t id, std::int64_t newStatus) {
  if (!connect_ || connect_->id != id) return;
  invalidateTimerLocked();
  deps_.reports->reportConnectFailed(reportContextLocked(), 50, newStatus,
                                     reportedFailureCompletion(id));
}

ConnectionReports::ConnectFailedCompletion VpnConnection::reportedFailureCompletion(
    std::uint64_t id) {
  return [weakSelf = weak_from_this(), id](const platform::Error& error,
                                           std::int32_t disconnectReason) {
    const auto self = weakSelf.lock();
    if (!self) return;
    Lock lock(self->lock_);
    self->disconnectReason_ = disconnectReason;
    auto pending = self->takeConnectLocked(id);
    lock.unlock();
    if (pending) pending->completion(false, isCaptivePortalError(error), error);
  };
}

void VpnConnection::connectTimerExpired(platform::Timer& timer) {
  Lock lock(lock_);
  if (timer_.get() == &timer) timer_.reset();
  if (!connect_) return;
  const std::int64_t status = deps_.vpnManager->status();
  if (status == kStatusConnected || connected_.value()) {
    AgentLog("Connection timer expired when connected");
    return;
  }
  AgentLog("Connection timer expired in state %ld", static_cast<long>(status));
  if (!isNotInstalledOrDisconnected(status) && !disconnect_) {
    setDisconnectLocked([](const platform::OptionalError&) {});
  }
  deps_.vpnManager->disconnect([](const platform::OptionalError&) {});
  deps_.reports->reportConnectFailed(reportContextLocked(), 51, kStatusConnecting,
                                     reportedFailureCompletion(connect_->id));
}

void VpnConnection::disconnectTimerExpired(platform::Timer& timer) {
  Lock lock(lock_);
  if (timer_.get() == &timer) timer_.reset();
  if (!disconnect_) return;
  if (!connected_.value()) {
    AgentLog("Disconnection timer expired when not connected");
    return;
  }
  AgentLog("Disconnection timer expired");
  Completion completion = takeDisconnectLocked();
  lock.unlock();
  completion(connectError());
}

void VpnConnection::removeProfileWithReason(std::int32_t reason, Completion completion) {
  Lock lock(lock_);
  const char* skipped = nullptr;
  const std::int64_t status = deps_.vpnManager->status();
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
  if (!connected_.value()) {
    AgentLog("Removing configuration profile due to %d", reason);
    lock.unlock();
    deps_.vpnManager->removeProfile(std::move(completion));
    return;
  }
  AgentLog("Disconnecting due to configuration profile removal");
  lock.unlock();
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
  deps_.defaults->setObject(std::move(settings), kUserSettingsKey);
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
