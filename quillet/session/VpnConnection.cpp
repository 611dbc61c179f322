/*
 * Runs the VPN's connects and disconnects against the VPN manager, holding one request state
 * (Idle, Starting, Stopping or Up) and the report fields under lock_. Entry points decide under
 * the lock and queue service calls, completions, reports and flag publications into a Calls list
 * that finish runs in order after unlocking, so those calls may re-enter. A connect passes a
 * reachability check and startConnection, and succeeds through connectedTransition and
 * fqdnAnswered. A stop asks the service and ends in endStopLocked, which runs or drops the connect
 * set to follow it. Connect and stop ids, a user request count and timer identity let late
 * callbacks find their request gone.
 */
#include "quillet/session/VpnConnection.h"

#include <algorithm>
#include <random>
#include <utility>

#include "common/localization/Localization.h"
#include "platform/runtime/Uuid.h"
#include "quillet/contracts/VpnSessionManagerProtocol.h"
#include "quillet/core/AgentLog.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/core/ShortDescription.h"
#include "quillet/session/KillSwitchActivation.h"

namespace quillet::session {

namespace {

// Statuses as the VPN manager reports them. The code also compares them by order: isEnded takes 0
// to 2 as ended, and `status >= kStatusConnecting` takes 3 to 6 as under way, so
// kStatusDisconnecting counts as under way there.
constexpr std::int64_t kStatusNone = 0;
constexpr std::int64_t kStatusNotInstalled = 1;
constexpr std::int64_t kStatusDisconnected = 2;
constexpr std::int64_t kStatusConnecting = 3;
constexpr std::int64_t kStatusConnected = 4;
constexpr std::int64_t kStatusConnectingFurther = 5;
constexpr std::int64_t kStatusDisconnecting = 6;

// Reasons and disconnect reasons written into connectReason_, disconnectReason_ and reason_ as a
// connect or stop moves on; kReasonSystemReconnect also makes reconnecting() true and changes the
// reachability failure report.
constexpr std::int32_t kReasonSystemReconnect = 5;
constexpr std::int32_t kReasonNotification = 6;
constexpr std::int32_t kDisconnectReasonConnecting = 9;
constexpr std::int32_t kDisconnectReasonUnreachable = 10;
constexpr std::int32_t kDisconnectReasonCaptivePortal = 11;
constexpr std::int32_t kDisconnectReasonSystem = 4;
constexpr std::int32_t kSourceUser = 1;
constexpr std::int32_t kSourceSystem = 2;
constexpr std::int32_t kSourceAutomatic = 3;
// All bits set; given to connectedTransition when endStopLocked finds the VPN came up during a
// stop and no reachability flags were read.
constexpr std::uint32_t kNoFlags = 0xFFFFFFFF;

// A reason with kUserRequestBit set counts as the user's; sourceTypeOf maps it to kSourceUser, and
// every other reason to kSourceAutomatic.
bool isUserRequest(std::int32_t reason) {
  return (reason & VpnSessionManagerProtocol::kUserRequestBit) != 0;
}
std::int32_t sourceTypeOf(std::int32_t reason) {
  return isUserRequest(reason) ? kSourceUser : kSourceAutomatic;
}
// Ended means none, not installed or disconnected (0 to 2); disconnecting is not ended.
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

// The error a waiter gets when its stop times out or is given up while listeners still hold the
// VPN connected.
platform::Error connectError() {
  return HalcyraErrorDomain::make(
      HalcyraErrorDomain::kConnectFailed,
      common::Localization::L("ConnectionErrorConnect", std::string("Localizable")));
}

// Both domain and code must match; reportedFailure uses this to set the completion's
// captive-portal flag.
bool isCaptivePortalError(const platform::Error& error) {
  return error.domain == HalcyraErrorDomain::kDomain &&
         error.code == HalcyraErrorDomain::kCaptivePortal;
}

// Tells this instance's posts from every other's.
std::string newPosterId() {
  // A random UUID when one can be made; otherwise two random_device draws joined by a dash. The id
  // is only compared in notificationHeard to skip this instance's own posts.
  if (const auto uuid = platform::Uuid::random()) return uuid->uuidString();
  std::random_device source;
  return std::to_string(source()) + "-" + std::to_string(source());
}

}  // namespace

// Construction goes through a shared_ptr so that the weak_from_this captures in the callbacks work
// from the first call.
std::shared_ptr<VpnConnection> VpnConnection::create(Dependencies dependencies) {
  std::shared_ptr<VpnConnection> connection(new VpnConnection(std::move(dependencies)));
  const std::weak_ptr<VpnConnection> weakConnection = connection;
  connection->deps_.vpnManager->setDelegate(weakConnection);
  // The first status is delivered on the main queue, where timers and reports also arrive. With
  // kStatusNone as the old value, a VPN that is down takes the branch that publishes connected
  // false and resets the IP info, and one that is up takes the connected transition.
  connection->deps_.mainQueue->async([weakConnection] {
    if (const auto self = weakConnection.lock()) {
      self->vpnManagerStatusChanged(self->deps_.vpnManager->status(), kStatusNone);
    }
  });
  if (connection->deps_.notificationCenter) {
    // Observes other instances' disconnect posts; the weak capture lets a destroyed connection
    // ignore them, and the registration is kept in a member.
    connection->notificationRegistration_ = connection->deps_.notificationCenter->addObserver(
        kDisconnectNotification,
        [weakConnection](const platform::Notification& notification) {
          if (const auto self = weakConnection.lock()) self->notificationHeard(notification);
        },
        connection->deps_.mainQueue);
  }
  return connection;
}

VpnConnection::VpnConnection(Dependencies dependencies)
    : deps_(std::move(dependencies)), posterId_(newPosterId()), state_(Idle{}) {}

// No Calls list exists here, so the timers of the final state are invalidated directly instead of
// through invalidateLater.
VpnConnection::~VpnConnection() {
  // The run loop would otherwise keep the timers of the state we end in.
  if (auto* starting = std::get_if<Starting>(&state_); starting && starting->timer) {
    starting->timer->invalidate();
  }
  if (auto* stopping = std::get_if<Stopping>(&state_)) {
    for (const auto& timer : {stopping->waiterTimer, stopping->bound}) {
      if (timer) timer->invalidate();
    }
  }
}

// Wall time comes from the main queue's clock, the same clock whose monotonic now() sets waiter
// deadlines.
platform::Clock::WallTime VpnConnection::now() const { return deps_.mainQueue->clock()->wallNow(); }

std::int64_t VpnConnection::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

// Milliseconds between two times, from whole seconds and microsecond remainders. Example: start
// 10.900000 s, now 12.100000 s gives (12 − 10) × 1000 + (100000 − 900000) / 1000 = 2000 − 800 =
// 1200.
std::int32_t VpnConnection::duration(platform::Clock::WallTime start,
                                     platform::Clock::WallTime now) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  // Splits a time into whole seconds since the epoch and the leftover microseconds, so the
  // subtraction above borrows correctly across a second boundary.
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

// A copy of the report fields taken under the lock, so reports sent after unlocking see one
// consistent set even if a later request rewrites the fields.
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

// Only a connect still starting, and started with kReasonSystemReconnect, counts as reconnecting;
// once up or stopped it does not.
bool VpnConnection::reconnecting() const {
  Lock lock(lock_);
  return std::holds_alternative<Starting>(state_) && connectReason_ == kReasonSystemReconnect;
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

// Unlocks first so the queued calls may call back into this object and take lock_ again; calls run
// in the order they were queued, and the list is left empty.
void VpnConnection::finish(Lock& lock, Calls& calls) {
  if (lock.owns_lock()) lock.unlock();
  for (auto& call : calls) call();
  calls.clear();
}

template <typename Value>
void VpnConnection::publishLocked(Observable<Value>& flag, Value value, Calls& calls) {
  // The setter is queued to publications_ while the lock is held, so publications keep the order
  // of the state changes; the call queued after it runs them once finish has unlocked.
  publications_.add([&flag, value] { flag.setValue(value); });
  calls.push_back([this] { publications_.run(); });
}

void VpnConnection::setConnectedLocked(bool connected, Calls& calls) {
  isConnected_ = connected;
  // Every assignment is told, an equal one too.
  publishLocked(connected_, connected, calls);
}

// The member is nulled under the lock, so the state no longer holds the timer, and it is
// invalidated only when the calls run; a null timer queues nothing.
void VpnConnection::invalidateLater(std::shared_ptr<platform::Timer>& timer, Calls& calls) {
  if (!timer) return;
  calls.push_back([timer = std::exchange(timer, nullptr)] { timer->invalidate(); });
}

// One-shot timer on the main queue. The handler gets the timer itself, so each expiry handler can
// compare it with the timer its state holds and ignore one that was replaced; a destroyed
// connection ignores it through the weak capture.
std::shared_ptr<platform::Timer> VpnConnection::scheduleTimerLocked(
    platform::Clock::Duration interval, TimerAction action) {
  return platform::Timer::scheduled(
      interval, false,
      [weakSelf = weak_from_this(), action](platform::Timer& timer) {
        if (const auto self = weakSelf.lock()) ((*self).*action)(timer);
      },
      deps_.mainQueue);
}

// Leaving Starting or Stopping queues invalidation of that state's timers before the switch.
// Example: Starting to Stopping publishes connecting false, then disconnecting true. With
// publishEntering false, only the leaving flags are told, and the caller publishes the entered
// flag later itself.
void VpnConnection::enterLocked(RequestState next, Calls& calls, bool publishEntering) {
  const bool wasStarting = std::holds_alternative<Starting>(state_);
  const bool wasStopping = std::holds_alternative<Stopping>(state_);
  if (auto* starting = std::get_if<Starting>(&state_)) invalidateLater(starting->timer, calls);
  if (auto* stopping = std::get_if<Stopping>(&state_)) {
    invalidateLater(stopping->waiterTimer, calls);
    invalidateLater(stopping->bound, calls);
  }
  state_ = std::move(next);
  const bool starting = std::holds_alternative<Starting>(state_);
  const bool stopping = std::holds_alternative<Stopping>(state_);
  // The flag of the state left is told before the flag of the state entered.
  if (wasStarting && !starting) publishLocked(connecting_, false, calls);
  if (wasStopping && !stopping) publishLocked(disconnecting_, false, calls);
  if (!publishEntering) return;
  if (!wasStarting && starting) publishLocked(connecting_, true, calls);
  if (!wasStopping && stopping) publishLocked(disconnecting_, true, calls);
}

// The state after a request ends follows the connected flag; endAsked marks a disconnect that did
// not take the VPN down.
VpnConnection::RequestState VpnConnection::restingLocked(bool endAsked) const {
  if (isConnected_) return Up{endAsked};
  return Idle{endAsked};
}

// An id of 0 matches any connect under way; any other id must be that connect's, so answers for an
// older connect find nothing once a newer one started.
VpnConnection::Starting* VpnConnection::startingLocked(std::uint64_t id) {
  auto* starting = std::get_if<Starting>(&state_);
  return starting && (id == 0 || starting->connect.id == id) ? starting : nullptr;
}

// Same rule for stops: 0 matches any stop under way, otherwise only the stop with that id.
VpnConnection::Stopping* VpnConnection::stoppingLocked(std::uint64_t id) {
  auto* stopping = std::get_if<Stopping>(&state_);
  return stopping && (id == 0 || stopping->id == id) ? stopping : nullptr;
}

// Moves the pending connect out and puts the state back to resting; nullopt, with no state change,
// when no matching connect is under way.
std::optional<VpnConnection::PendingConnect> VpnConnection::takeConnectLocked(std::uint64_t id,
                                                                              Calls& calls) {
  auto* starting = startingLocked(id);
  if (!starting) return std::nullopt;
  std::optional<PendingConnect> taken = std::move(starting->connect);
  enterLocked(restingLocked(), calls);
  return taken;
}

void VpnConnection::connectWithReason(std::int32_t reason, const std::optional<std::string>& fqdn,
                                      DecidedUnder request, ConnectCompletion completion) {
  // Time, status and controller host are read before taking lock_, so the manager and the
  // controller are not called with it held.
  const auto start = now();
  const std::int64_t status = deps_.vpnManager->status();
  const std::optional<std::string> server = fqdn ? fqdn : controllerHost();
  Calls calls;
  Lock lock(lock_);
  // The user asked something after this connect was decided: it neither starts nor
  // follows a stop, where it would take the place of that later request's own step.
  if (staleLocked(request)) {
    AgentLog("Connect with reason %d decided before a later request of the user, skipping", reason);
    lock.unlock();
    completion(true, false, std::nullopt);
    return;
  }
  // A stop under way comes first, whatever the service reports meanwhile: the newest
  // connect follows it, and one that was to follow gives way.
  if (auto* stopping = stoppingLocked(0)) {
    // Any connect that was set to follow this stop is dropped as replaced, and this one takes its
    // place.
    followLocked(*stopping, followingConnect(reason, fqdn, request, std::move(completion)), calls);
    finish(lock, calls);
    return;
  }
  // A start nothing of ours asked for, not yet told, is in the way of the user's connect:
  // it is stopped, and the connect follows, so the VPN ends where the user asked.
  if (status >= kStatusConnecting && isUserRequest(reason) && !isConnected_ && !startingLocked(0)) {
    AgentLog("Connect with reason %d stops a VPN start it did not ask for", reason);
    Stopping stopping;
    stopping.owner = StopOwner::startNotOurs;
    stopping.next = followingConnect(reason, fqdn, request, std::move(completion));
    beginStopLocked(std::move(stopping), calls);
    finish(lock, calls);
    return;
  }
  if (status >= kStatusConnecting) {
    AgentLog("Connect with reason %d when in network connection state %ld, skipping", reason,
             static_cast<long>(status));
    // The VPN is up as the user's connect asks: so is the kill switch, which a disconnect
    // the service refused may have lifted.
    if (status == kStatusConnected) activateKillSwitchForUserLater(reason, calls);
    calls.push_back(
        [completion = std::move(completion)] { completion(true, false, std::nullopt); });
    finish(lock, calls);
    return;
  }
  // A second connect while one of ours is under way is answered at once and leaves the first
  // untouched.
  if (startingLocked(0)) {
    AgentLog("Connect with reason %d in already connecting state, skipping", reason);
    lock.unlock();
    completion(true, false, std::nullopt);
    return;
  }

  AgentLog("Connecting (%d)", reason);
  // The id travels with every later callback of this connect, so startingLocked(id) tells whether
  // it still owns the Starting state.
  const std::uint64_t id = ++lastConnectId_;
  sourceType_ = sourceTypeOf(reason);
  fqdn_ = server;
  start_ = start;
  connectReason_ = reason;
  reason_ = reason;
  // Until the connect ends otherwise, a later disconnect report reads this as the connecting
  // marker.
  disconnectReason_ = kDisconnectReasonConnecting;
  // Set here so reports from the reachability stage have a start time; startConnection sets it
  // again when the service is asked.
  syslogStart_ = nowSeconds();
  Starting starting;
  starting.connect.id = id;
  starting.connect.request = request;
  starting.connect.reason = reason;
  starting.connect.fqdn = fqdn;
  starting.connect.completion = std::move(completion);
  enterLocked(std::move(starting), calls);
  // Queued after the state change, so the kill switch is activated once the lock is released,
  // before the reachability check begins.
  activateKillSwitchLater(calls);
  // A user's connect gets kUserReachabilityTimeout, others kReachabilityTimeout; the answer
  // carries the connect id so a cancelled connect ignores it.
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

// Packages a connect for a stop to run later. run re-enters connectWithReason with the same
// request count, so staleness and status are checked again then; dropped answers it as skipped.
VpnConnection::AfterStop VpnConnection::followingConnect(std::int32_t reason,
                                                         std::optional<std::string> fqdn,
                                                         DecidedUnder request,
                                                         ConnectCompletion completion) {
  return AfterStop{
      .reason = reason,
      .run =
          [weakSelf = weak_from_this(), reason, fqdn, request, completion] {
            if (const auto self = weakSelf.lock()) {
              self->connectWithReason(reason, fqdn, request, completion);
            }
          },
      .dropped =
          [completion](const platform::OptionalError&) { completion(true, false, std::nullopt); }};
}

void VpnConnection::reachabilityChecked(std::uint64_t id, std::int32_t reason,
                                        std::optional<std::string> requestedFqdn,
                                        bool captivePortal, const platform::OptionalError& error,
                                        std::uint32_t flags) {
  // Kill switch state and server are read before the lock, for the same reason as in
  // connectWithReason.
  const auto at = now();
  const bool killSwitchActive = deps_.killSwitch->enabled() && deps_.killSwitch->active();
  const std::optional<std::string> server = requestedFqdn ? requestedFqdn : controllerHost();
  Calls calls;
  Lock lock(lock_);
  // A disconnect or a newer connect took the Starting state while the check ran; nothing was
  // queued, so returning with the lock held is enough.
  if (!startingLocked(id)) {
    AgentLogInfo("Connect has been cancelled during reachability evaluation");
    return;
  }
  // A captive portal fails the connect with its own event and the captive-portal marker, and the
  // completion's second argument is true.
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
  // An unreachable network fails the connect; the event's source comes from the reason rather than
  // sourceType_, and a reconnect reports a different code.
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
  // The lock is released before the kill switch is asked, because its completion re-enters through
  // startConnection.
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
    // The connect may have been cancelled while the kill switch table was updated.
    auto* starting = startingLocked(id);
    if (!starting) return;
    syslogStart_ = nowSeconds();
    // Failed starts reported by the status before this time may be retried once by
    // connectionFailed.
    connectCanRetryUntil_ = syslogStart_ + kRetryWindowSeconds;
    AgentLog("Connect starting connection");
    // serviceAsked marks later starting reports as this connect's; startPending holds a stop that
    // cancels the connect until the service has begun the start or refused it.
    starting->connect.serviceAsked = true;
    starting->connect.startPending = true;
  }
  // The connect timer is set on the main queue; the null check keeps a second timer from replacing
  // one this connect already has.
  deps_.mainQueue->async([weakSelf = weak_from_this(), id] {
    const auto self = weakSelf.lock();
    if (!self) return;
    Lock lock(self->lock_);
    if (auto* starting = self->startingLocked(id); starting && !starting->timer) {
      starting->timer =
          self->scheduleTimerLocked(kConnectTimeout, &VpnConnection::connectTimerExpired);
    }
  });
  // With no requested server an empty string is passed.
  deps_.vpnManager->connectWithFqdn(
      requestedFqdn.value_or(std::string()),
      [weakSelf = weak_from_this(), id, flags](const platform::OptionalError& error) {
        if (const auto self = weakSelf.lock()) self->startAnswered(id, flags, error);
      });
}

void VpnConnection::startAnswered(std::uint64_t id, std::uint32_t flags,
                                  const platform::OptionalError& error) {
  // Reachability flags are read only for a failure, before the lock; they choose the failure
  // event's codes below.
  const std::uint32_t flagsNow = error ? deps_.reachability->flags() : 0;
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  // A start the service accepted moves the retry window to begin at its answer; the outcome comes
  // later through status reports.
  if (!error) {
    if (startingLocked(id)) connectCanRetryUntil_ = nowSeconds() + kRetryWindowSeconds;
    return;
  }
  // A refused start a stop was waiting on belongs to that stop, which may now settle.
  if (stopsRefusedStartLocked(id, status, calls)) {
    finish(lock, calls);
    return;
  }
  if (!startingLocked(id)) return;
  AgentLog("Connect vpn manager returned error %s", error->description.c_str());
  const ConnectionReportContext context = reportContextLocked();
  const std::string description = "Connect failed / " + shortDescription(*error);
  const long code = error->code;
  calls.push_back([this, context, flags, flagsNow, description, code] {
    // The failure event waits for the connection log; it completes even when nothing could be
    // read, so the event is sent either way.
    deps_.reports->connectionLog(context.syslogStart, [weakSelf = weak_from_this(), context, flags,
                                                       flagsNow, description,
                                                       code](const std::string& log) {
      const auto self = weakSelf.lock();
      if (!self) return;
      self->deps_.pemmitClient->connectFailEvent(
          context.sourceType, duration(context.start, self->now()), context.vpnTechnology, flags,
          self->deps_.correlationId->generate(), context.fqdn, std::nullopt, context.reason,
          flagsNow != 0 ? 100 : 3, code, flagsNow != 0 ? 1 : 2, description, log);
    });
  });
  // Closing the retry window keeps connectionFailed from retrying a start the service refused
  // outright.
  connectCanRetryUntil_ = 0;
  auto pending = takeConnectLocked(id, calls);
  calls.push_back(
      [pending = std::move(pending), error] { pending->completion(false, false, error); });
  finish(lock, calls);
}

void VpnConnection::disconnectWithReason(std::int32_t reason, Completion completion,
                                         DecidedUnder decided) {
  stop(reason, std::move(completion), StopAsked{.decided = decided});
}

// Counting the request makes every request decided under an earlier count stale, including any
// connect set to follow a stop.
void VpnConnection::userDisconnectWithReason(std::int32_t reason, Completion completion) {
  stop(reason, std::move(completion),
       StopAsked{.decided = std::nullopt, .countsUserRequest = true});
}

void VpnConnection::disconnectWithReason(std::int32_t reason, AfterStop then,
                                         DecidedUnder decided) {
  stop(reason, std::move(then), StopAsked{.decided = decided});
}

// A replacing stop is no disconnect: the kill switch stays as it is and the report fields are not
// rewritten.
void VpnConnection::replaceConnectWithReason(std::int32_t reason, AfterStop then,
                                             DecidedUnder decided) {
  stop(reason, std::move(then), StopAsked{.isDisconnect = false, .decided = decided});
}

// A decision without a request count is never stale. Example: decided under 3, then the user asks
// again so the count is 4: stale.
bool VpnConnection::staleLocked(const DecidedUnder& decided) const {
  return decided && *decided != userRequest_.count;
}

// Returns false only when no stop is under way, leaving the caller to connect in another way; a
// stale request is consumed as dropped and counts as handled.
bool VpnConnection::followStop(AfterStop then, DecidedUnder decided) {
  Calls calls;
  Lock lock(lock_);
  if (staleLocked(decided)) {
    // What follows the stop stays: it was asked later than this.
    AgentLog("Connect with reason %d decided before a later request of the user, skipping",
             then.reason);
    lock.unlock();
    then.dropped(std::nullopt);
    return true;
  }
  auto* stopping = stoppingLocked(0);
  if (!stopping) return false;
  followLocked(*stopping, std::move(then), calls);
  finish(lock, calls);
  return true;
}

void VpnConnection::followLocked(Stopping& stopping, AfterStop then, Calls& calls) {
  AgentLog("Connect with reason %d, postponing till disconnect is complete", then.reason);
  // A stop carries one following connect; an earlier one is answered as dropped before the new one
  // takes its place.
  dropNextLocked(stopping, Replaced::byConnect, calls);
  activateKillSwitchForUserLater(then.reason, calls);
  stopping.next = std::move(then);
}

// The count rises for each user request; one that wants the connection also withdraws a standing
// disconnect.
std::uint64_t VpnConnection::countUserRequest(bool wantsConnection) {
  Lock lock(lock_);
  userRequest_ = UserRequest{userRequest_.count + 1, wantsConnection};
  if (wantsConnection) userAskedConnectionLocked();
  return userRequest_.count;
}

// Leaves the count as it is, so requests decided under the current count stay valid; outside Up it
// does nothing and returns nullopt.
std::optional<std::uint64_t> VpnConnection::noteUserConnectWhileUp() {
  Lock lock(lock_);
  if (!std::holds_alternative<Up>(state_)) return std::nullopt;
  userRequest_.wantsConnection = true;
  userAskedConnectionLocked();
  return userRequest_.count;
}

void VpnConnection::userAskedConnectionLocked() {
  // A disconnect that left the VPN up no longer stands: the VPN's end is a drop again.
  if (auto* up = std::get_if<Up>(&state_)) up->endAsked = false;
  if (auto* idle = std::get_if<Idle>(&state_)) idle->endAsked = false;
}

VpnConnection::UserRequest VpnConnection::lastUserRequest() const {
  Lock lock(lock_);
  return userRequest_;
}

// The request count the current connect or up VPN was decided under, or 0 when there is none.
std::uint64_t VpnConnection::carriedRequest() const {
  Lock lock(lock_);
  if (const auto* starting = std::get_if<Starting>(&state_)) {
    return starting->connect.request.value_or(0);
  }
  if (const auto* up = std::get_if<Up>(&state_)) return up->request;
  return 0;
}

// True only while resting after a disconnect that left the VPN up or ended in Idle without the VPN
// going down under it.
bool VpnConnection::disconnectStands() const {
  Lock lock(lock_);
  if (const auto* up = std::get_if<Up>(&state_)) return up->endAsked;
  if (const auto* idle = std::get_if<Idle>(&state_)) return idle->endAsked;
  return false;
}

void VpnConnection::stop(std::int32_t reason, std::variant<Completion, AfterStop> request,
                         StopAsked asked) {
  const auto start = now();
  const bool killSwitchActive = deps_.killSwitch->enabled() && deps_.killSwitch->active();
  const bool isDisconnect = asked.isDisconnect;
  Calls calls;
  Lock lock(lock_);
  // A user's disconnect counts itself and so is never stale.
  if (asked.countsUserRequest) {
    userRequest_ = UserRequest{userRequest_.count + 1, false};
  } else if (staleLocked(asked.decided)) {
    // Decided before the user's last request: neither a stop of its own nor the end of
    // what that request made follow the stop under way.
    AgentLog("%s with reason %d decided before a later request of the user, skipping",
             isDisconnect ? "Disconnect" : "Stop for the connect", reason);
    lock.unlock();
    if (auto* completion = std::get_if<Completion>(&request)) {
      (*completion)(HalcyraErrorDomain::make(HalcyraErrorDomain::kCancelled));
    } else {
      std::get<AfterStop>(request).dropped(std::nullopt);
    }
    return;
  }
  // A connect that replaces another is no disconnect: the traffic stays blocked. The
  // switch goes first; its line follows the request's own.
  const bool deactivate = isDisconnect && !keepsKillSwitch(reason) && killSwitchActive;
  if (deactivate) {
    calls.push_back([killSwitch = deps_.killSwitch] {
      killSwitch->setWithActive(false, [](const platform::OptionalError&) {});
    });
  }
  std::vector<Waiter> waiters;
  std::optional<AfterStop> next;
  // A completion waits on the stop with a deadline kDisconnectTimeout from now; an AfterStop
  // becomes the connect to run after it.
  if (auto* completion = std::get_if<Completion>(&request)) {
    waiters.push_back(
        Waiter{std::move(*completion), deps_.mainQueue->clock()->now() + kDisconnectTimeout});
  } else {
    next = std::move(std::get<AfterStop>(request));
  }

  if (auto* stopping = stoppingLocked(0)) {
    // The stop under way becomes this request's too: it ends the VPN the way this request
    // says, this request decides what follows it, and a disconnect is answered when the
    // VPN is down or at its own deadline.
    AgentLog("Disconnect with reason %d in already disconnecting state, joining it", reason);
    if (deactivate) AgentLogInfo("Deactivating Kill Switch");
    if (isDisconnect) {
      // Joining a stop as a disconnect rewrites the report fields, so the end is reported with
      // this request's reason.
      recordDisconnectLocked(reason, start);
      // Another instance's stop did not ask the service; ours does, and is bounded as every
      // stop of ours is.
      if (stopping->owner == StopOwner::notification) {
        // The notification stop's bound ran from another instance's request; it restarts now that
        // this stop asks the service.
        invalidateLater(stopping->bound, calls);
        stopping->bound = scheduleTimerLocked(kStopBound, &VpnConnection::stopBoundExpired);
        askServiceToStopLocked(*stopping, calls);
      } else if (stopping->refusal) {
        // The service refused the stop's latest request: this disconnect asks again.
        askServiceToStopLocked(*stopping, calls);
      }
      stopping->owner = StopOwner::disconnect;
    }
    // A joining connect replaces the following connect; a joining disconnect cancels it.
    dropNextLocked(*stopping, next ? Replaced::byConnect : Replaced::byDisconnect, calls);
    if (next) activateKillSwitchForUserLater(next->reason, calls);
    stopping->next = std::move(next);
    for (auto& waiter : waiters) stopping->waiters.push_back(std::move(waiter));
    // The new waiter may have the earliest deadline, so the waiter timer is set again.
    scheduleWaiterTimerLocked(*stopping, calls);
    finish(lock, calls);
    return;
  }

  std::optional<PendingConnect> cancelled;
  // A connect under way is cancelled by taking its pending request out of the Starting state.
  if (auto* starting = startingLocked(0)) cancelled = std::move(starting->connect);
  if (isDisconnect) {
    AgentLog("Disconnecting %s (%d)", cancelled ? "and cancelling connect" : "", reason);
    if (deactivate) AgentLogInfo("Deactivating Kill Switch");
  } else {
    AgentLog("Stopping the connect under way for a newer one (%d)", reason);
  }
  Stopping stopping;
  stopping.owner = isDisconnect ? StopOwner::disconnect : StopOwner::replacedConnect;
  stopping.waiters = std::move(waiters);
  stopping.next = std::move(next);
  // A start the service has not yet begun or refused could still bring the VPN up after the stop,
  // so the stop stays open until it does one or the other.
  if (cancelled && cancelled->startPending) stopping.pendingStarts.push_back(cancelled->id);
  if (!cancelled) {
    if (isDisconnect) recordDisconnectLocked(reason, start);
    beginStopLocked(std::move(stopping), calls);
  } else {
    // The stop is under way from here on, so a connect asked meanwhile follows it; but the
    // cancelled connect completes first, seeing the state it had, and only then do the
    // disconnect's reason and flag follow.
    beginStopLocked(std::move(stopping), calls, false);
    calls.push_back([this, cancelled = std::move(cancelled)] {
      cancelled->completion(true, false, std::nullopt);
      deps_.reachability->cancel();
    });
    // lastStopId_ now holds the id of the stop begun just above. If that stop ended and a newer
    // one began, the later stop owns the report fields and nothing is recorded.
    calls.push_back([this, id = lastStopId_, reason, start, isDisconnect] {
      Calls recorded;
      Lock relock(lock_);
      const bool underWay = stoppingLocked(id) != nullptr;
      // Ended already, with no stop since: its reason still explains the end.
      if (!underWay && lastStopId_ != id) return;
      if (isDisconnect) recordDisconnectLocked(reason, start);
      if (underWay) publishLocked(disconnecting_, true, recorded);
      finish(relock, recorded);
    });
  }

  // Every other agent instance hears of it; this one hears it too, whenever the post
  // arrives, and knows it for its own by the poster named in it.
  if (deps_.notificationCenter) {
    // The post happens after unlocking; its failure is only logged.
    calls.push_back([center = deps_.notificationCenter, posted = disconnectNotification()] {
      if (const auto error = center->post(posted.name, posted.userInfo)) {
        AgentLog("Failed to post the disconnect notification: %s", error->description.c_str());
      }
    });
  }
  finish(lock, calls);
}

void VpnConnection::recordDisconnectLocked(std::int32_t reason, platform::Clock::WallTime start) {
  sourceType_ = sourceTypeOf(reason);
  start_ = start;
  disconnectReason_ = reason;
  reason_ = reason;
}

// Stop ids start above the last one, so answers and timers of an earlier stop find nothing.
void VpnConnection::beginStopLocked(Stopping stopping, Calls& calls, bool publish) {
  stopping.id = ++lastStopId_;
  enterLocked(std::move(stopping), calls, publish);
  auto& entered = std::get<Stopping>(state_);
  // The waiter timer is set before the bound, from the waiters the stop came with.
  scheduleWaiterTimerLocked(entered, calls);
  // Another instance's stop ends at its timer, unless a connect follows it: then it is
  // bounded as every stop is, from its beginning.
  entered.bound = scheduleTimerLocked(kStopBound, &VpnConnection::stopBoundExpired);
  if (entered.owner == StopOwner::notification) return;
  askServiceToStopLocked(entered, calls);
}

// stopsUnanswered holds the stop open until every ask is answered. Asks are numbered so only the
// latest one's answer can set refusal.
void VpnConnection::askServiceToStopLocked(Stopping& stopping, Calls& calls) {
  ++stopping.stopsUnanswered;
  stopping.refusal.reset();
  calls.push_back([this, id = stopping.id, ask = ++stopping.stopsAsked] {
    // The status before the ask tells stopAnswered whether the VPN was already idle.
    const std::int64_t statusBefore = deps_.vpnManager->status();
    deps_.vpnManager->disconnect(
        [weakSelf = weak_from_this(), id, ask, statusBefore](const platform::OptionalError& error) {
          if (const auto self = weakSelf.lock()) self->stopAnswered(id, ask, statusBefore, error);
        });
  });
}

void VpnConnection::stopAnswered(std::uint64_t id, int ask, std::int64_t statusBefore,
                                 const platform::OptionalError& error) {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  auto* stopping = stoppingLocked(id);
  // The answer of a stop already ended is ignored.
  if (!stopping) return;
  --stopping->stopsUnanswered;
  // A refusal ends the stop unless a later stop request of ours stands, or a start of ours
  // is still to come that the stop must take down too: it ends once they are settled.
  if (ask == stopping->stopsAsked) stopping->refusal = error;
  // The service goes on; its status changes end the stop.
  if (error || !isNotInstalledOrDisconnected(status)) {
    // A refusal, or a service still not idle, leaves the end to endStopIfSettledLocked or to later
    // status reports.
    endStopIfSettledLocked(status, calls);
    finish(lock, calls);
    return;
  }
  // It was idle before it was asked: a connected flag still set is out of date.
  if (isNotInstalledOrDisconnected(statusBefore)) isConnected_ = false;
  // Otherwise the report of the VPN's end is on its way, and ends the stop.
  if (!isConnected_) {
    stopping->serviceDown = true;
    endStopIfSettledLocked(status, calls);
  }
  finish(lock, calls);
}

// False when no stop is under way or the stop was not waiting on this start; otherwise the refused
// start is settled with the stop.
bool VpnConnection::stopsRefusedStartLocked(std::uint64_t id, std::int64_t status, Calls& calls) {
  auto* stopping = stoppingLocked(0);
  if (!stopping || !stopping->startRefused(id)) return false;
  endStopIfSettledLocked(status, calls);
  return true;
}

void VpnConnection::endStopIfSettledLocked(std::int64_t status, Calls& calls) {
  const auto* stopping = stoppingLocked(0);
  // The stop ends only once no start it waits on and no ask of its own is outstanding.
  if (!stopping || !stopping->pendingStarts.empty() || stopping->stopsUnanswered > 0) return;
  // Example: all answers in, the service reported down, so the stop ends with the VPN down; with
  // only a refusal, it ends refused unless the status is still disconnecting.
  if (stopping->serviceDown) {
    endStopLocked(StopEnd::vpnDown, std::nullopt, kStatusDisconnected, calls);
  } else if (stopping->refusal && status != kStatusDisconnecting) {
    // An earlier request is taking the VPN down: its end ends the stop.
    const platform::OptionalError refusal = stopping->refusal;
    endStopLocked(StopEnd::refused, refusal, status, calls);
  }
}

void VpnConnection::endStopLocked(StopEnd how, const platform::OptionalError& error,
                                  std::int64_t status, Calls& calls) {
  auto* stopping = stoppingLocked(0);
  if (!stopping) return;
  // The stop is moved out before entering the resting state, which would otherwise drop its
  // waiters and next.
  Stopping ended = std::move(*stopping);
  // A disconnect that did not take the VPN down still stands; a change of location or of
  // the address that did not is over, and a later end of the VPN is a drop.
  const bool endAsked =
      ended.owner == StopOwner::disconnect && how != StopEnd::vpnDown && !ended.next;
  // The timers leave with the state; enterLocked stops the ones it finds there.
  invalidateLater(ended.waiterTimer, calls);
  invalidateLater(ended.bound, calls);
  enterLocked(restingLocked(endAsked), calls);
  // Listeners that heard "disconnecting" hear where the stop left the VPN, also when it
  // was never told up (an idle service, a start the stop took down untold).
  if (how == StopEnd::vpnDown) setConnectedLocked(false, calls);
  // Waiters get the refusal or the given-up error, or no error when the VPN went down.
  for (auto& waiter : ended.waiters) {
    calls.push_back([completion = std::move(waiter.completion), error] { completion(error); });
  }
  if (how != StopEnd::vpnDown) {
    // Listeners heard disconnecting, so the connected flag is told again whatever it is.
    if (isConnected_) {
      // Listeners heard "disconnecting": the VPN is still up.
      setConnectedLocked(true, calls);
    } else if (status == kStatusConnected) {
      // It came up while stopping, untold; it stays up now, so it is told.
      connectedTransition(kNoFlags, calls);
    } else {
      setConnectedLocked(false, calls);
    }
  }
  if (!ended.next) return;
  // The following connect runs only when the VPN is down; otherwise it is dropped with the stop's
  // error.
  if (how == StopEnd::vpnDown || isEnded(status)) {
    calls.push_back([run = std::move(ended.next->run)] { run(); });
  } else {
    // The VPN stays up, where the user's connect that was to follow asked for it.
    activateKillSwitchForUserLater(ended.next->reason, calls);
    calls.push_back([dropped = std::move(ended.next->dropped), error] { dropped(error); });
  }
}

void VpnConnection::activateKillSwitchLater(Calls& calls) {
  // Queued so the switch is activated after unlocking, in order with the other calls.
  calls.push_back([killSwitch = deps_.killSwitch] { activateKillSwitchIfEnabled(killSwitch); });
}

void VpnConnection::activateKillSwitchForUserLater(std::int32_t reason, Calls& calls) {
  if (isUserRequest(reason)) activateKillSwitchLater(calls);
}

// The following connect is answered as dropped after unlocking; the log line names what replaced
// it.
void VpnConnection::dropNextLocked(Stopping& stopping, Replaced by, Calls& calls) {
  if (!stopping.next) return;
  calls.push_back([next = std::move(*stopping.next), by] {
    if (by == Replaced::byDisconnect) {
      AgentLog("Connect with reason %d cancelled by a later disconnect", next.reason);
    } else {
      AgentLog("Connect with reason %d replaced by a later connect", next.reason);
    }
    next.dropped(std::nullopt);
  });
  stopping.next.reset();
}

// Example: waiters due in 3 s and 1 s set a 1 s timer; a deadline already past gives a zero
// interval, not a negative one.
void VpnConnection::scheduleWaiterTimerLocked(Stopping& stopping, Calls& calls) {
  invalidateLater(stopping.waiterTimer, calls);
  if (stopping.waiters.empty()) return;
  auto earliest = stopping.waiters.front().deadline;
  for (const Waiter& waiter : stopping.waiters) earliest = std::min(earliest, waiter.deadline);
  const auto left = earliest - deps_.mainQueue->clock()->now();
  stopping.waiterTimer =
      scheduleTimerLocked(std::max<platform::Clock::Duration>(left, platform::Clock::Duration{}),
                          &VpnConnection::waiterTimerExpired);
}

// A start reported while a connect that asked for it is under way is the one it asked for; a start
// it did not ask for is stopped first.
void VpnConnection::startBegunLocked(Calls& calls) {
  if (auto* starting = startingLocked(0)) {
    if (starting->connect.serviceAsked) {
      starting->connect.startPending = false;
    } else {
      stopStartNotOursLocked(calls);
    }
    return;
  }
  auto* stopping = stoppingLocked(0);
  // Another instance's stop is not ours to repeat; it ends at its timer.
  if (!stopping || stopping->owner == StopOwner::notification) return;
  // A start asked before our stop, or nobody's, came up after it: it is not ours to keep
  // or to tell, so it is stopped within the same stop.
  if (stopping->owner == StopOwner::disconnect) {
    AgentLog("VPN start overtook the disconnect, stopping it again");
  } else {
    AgentLog("VPN start came up during the stop, stopping it again");
  }
  // The stop now waits for the service's answer to a new ask, and the VPN is no longer taken as
  // down.
  stopping->startBegan();
  stopping->serviceDown = false;
  askServiceToStopLocked(*stopping, calls);
}

// Needs a Starting state; both callers check for one first.
void VpnConnection::stopStartNotOursLocked(Calls& calls) {
  // The connect leaves the Starting state for the stop, and retries in full once the stop ends.
  PendingConnect connect = std::move(startingLocked(0)->connect);
  AgentLog("A VPN start came up that connect with reason %d did not ask for, stopping it first",
           connect.reason);
  Stopping stopping;
  stopping.owner = StopOwner::startNotOurs;
  stopping.next = followingConnect(connect.reason, connect.fqdn, connect.request,
                                   std::move(connect.completion));
  beginStopLocked(std::move(stopping), calls);
}

// The poster id lets every instance, this one included, tell its own posts.
platform::Notification VpnConnection::disconnectNotification() const {
  return platform::Notification{.name = kDisconnectNotification,
                                .userInfo = {{kPosterKey, platform::PropertyValue(posterId_)}}};
}

// A post without a poster, or with a poster that is not a string, counts as another instance's.
void VpnConnection::notificationHeard(const platform::Notification& notification) {
  const auto poster = notification.userInfo.find(kPosterKey);
  if (poster != notification.userInfo.end()) {
    const std::string* name = poster->second.asString();
    if (name && *name == posterId_) return;
  }
  disconnectWithNotification();
}

// Only a connected VPN with no request of ours under way follows another instance's disconnect.
void VpnConnection::disconnectWithNotification() {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  if (stoppingLocked(0)) return;
  if (status != kStatusConnected) {
    AgentLog("Disconnect notification ignored in network connection state %ld",
             static_cast<long>(status));
    return;
  }
  if (startingLocked(0)) {
    AgentLog("Disconnect notification ignored, connect in progress");
    return;
  }
  start_ = now();
  disconnectReason_ = kReasonNotification;
  reason_ = kReasonNotification;
  sourceType_ = kSourceAutomatic;
  Stopping stopping;
  stopping.owner = StopOwner::notification;
  // A no-op waiter, so the waiter timer ends this stop at kDisconnectTimeout unless a connect
  // comes to follow it.
  stopping.waiters.push_back(Waiter{[](const platform::OptionalError&) {},
                                    deps_.mainQueue->clock()->now() + kDisconnectTimeout});
  beginStopLocked(std::move(stopping), calls);
  finish(lock, calls);
}

void VpnConnection::vpnManagerStatusChanged(std::int64_t newStatus, std::int64_t oldValue) {
  // Flags are read before the lock; they go into the connect success event.
  const std::uint32_t flags = deps_.reachability->flags();
  Calls calls;
  Lock lock(lock_);
  if (newStatus == kStatusConnected) {
    // A connected report ends the connect timer's purpose.
    if (auto* starting = startingLocked(0)) invalidateLater(starting->timer, calls);
    AgentLogInfo("Connection timer invalidated");
  }
  // A move into connecting or connected from a state that was not is a start beginning; the first
  // report, with kStatusNone, is not one.
  if (isStarting(newStatus) && !isStarting(oldValue) && oldValue != kStatusNone) {
    // A start begun from connecting or connected settles a start a connect or stop was waiting on.
    startBegunLocked(calls);
  } else if (isStarting(oldValue)) {
    // The service was starting: a start pending before this report had begun.
    if (auto* starting = startingLocked(0)) starting->connect.startPending = false;
    if (auto* stopping = stoppingLocked(0)) stopping->startBegan();
  }
  // The transitions below matter only while listeners do not hold the VPN connected.
  if (!isConnected_) {
    if (newStatus == kStatusConnected) {
      // Neither a start the connect under way did not ask for, nor one a stop takes down,
      // is told.
      if (const auto* starting = startingLocked(0); starting && !starting->connect.serviceAsked) {
        stopStartNotOursLocked(calls);
      }
      // A stop under way takes the VPN down again, so it is not told up.
      if (!stoppingLocked(0)) connectedTransition(flags, calls);
    } else if (oldValue == kStatusNone) {
      // The first report found the VPN not connected: listeners get the false flag and the IP info
      // resets.
      calls.push_back([ipInfo = deps_.ipInfo] { ipInfo->onDisconnect(); });
      setConnectedLocked(false, calls);
    } else if (newStatus == kStatusDisconnected && oldValue == kStatusConnected) {
      // The manager may report the drop before our answer to its connected report.
      deps_.mainQueue->after(kDropRecheckDelay, [weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (!self) return;
        // The drop is replayed only if, after kDropRecheckDelay, the manager still reports
        // disconnected and the flag was set meanwhile by the connected report's answer.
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

  // Any report of an ended VPN that listeners held connected ends it for them.
  if (isConnected_ && isEnded(newStatus)) vpnEndedLocked(calls);

  // A start this connect asked for fell back from connecting: the connect fails or retries in
  // connectionFailed, after the lock is released.
  if (auto* starting = startingLocked(0);
      starting && starting->connect.serviceAsked &&
      (oldValue == kStatusConnecting || oldValue == kStatusConnectingFurther) &&
      (isEnded(newStatus) || newStatus == kStatusDisconnecting)) {
    // Its start is over: until it is retried, a start the service reports is not ours.
    if (isEnded(newStatus)) starting->connect.serviceAsked = false;
    calls.push_back(
        [this, id = starting->connect.id, newStatus] { connectionFailed(id, newStatus); });
  }

  // A VPN that went from under way to ended marks a stop's service down, which may end the stop.
  if (isEnded(newStatus) && oldValue >= kStatusConnecting) {
    if (auto* stopping = stoppingLocked(0)) {
      stopping->serviceDown = true;
      endStopIfSettledLocked(newStatus, calls);
    } else if (auto* idle = std::get_if<Idle>(&state_)) {
      // The service reported the VPN down: what it does next is nobody's disconnect.
      idle->endAsked = false;
    }
  }
  finish(lock, calls);
}

// With the lock held: the VPN that listeners were told up has ended.
void VpnConnection::vpnEndedLocked(Calls& calls) {
  // The end of a VPN that our stop was asked for is that stop's, even when the stop
  // ended first (the service refused it, or never finished it in time).
  const auto* up = std::get_if<Up>(&state_);
  // Either a stop is under way, or the last stop left a standing disconnect.
  const bool stopsEnd = stoppingLocked(0) || (up && up->endAsked);
  // The session id is taken before the IP information is reset.
  auto sessionId = std::make_shared<std::optional<std::string>>();
  calls.push_back([this, sessionId, context = reportContextLocked(), stopsEnd] {
    *sessionId = deps_.ipInfo->sessionId();
    deps_.pemmitClient->setRealIPAddress(std::nullopt);
    deps_.reports->reportDisconnectEvent(context, stopsEnd);
    deps_.ipInfo->onDisconnect();
  });
  fqdn_.reset();
  // A drop nobody asked for is reported with the system marker; a stop's end keeps the reason the
  // stop recorded.
  if (!stopsEnd) disconnectReason_ = kDisconnectReasonSystem;
  setConnectedLocked(false, calls);
  if (!stopsEnd && onSystemDisconnect_) {
    calls.push_back([block = onSystemDisconnect_, sessionId] { block(*sessionId); });
  }
  // Up returns to Idle; a Stopping state stays until the stop itself ends.
  if (up) enterLocked(Idle{}, calls);
}

// With the lock held, on a connected report while `connected` is false.
void VpnConnection::connectedTransition(std::uint32_t flags, Calls& calls) {
  // Recorded at the connected report, before the server lookup confirms it.
  connectedTime_ = nowSeconds();
  // The anchor is updated only when the switch reports it enabled.
  calls.push_back([killSwitch = deps_.killSwitch] {
    killSwitch->state([killSwitch](bool enabled, bool, bool, const platform::OptionalError&) {
      if (!enabled) return;
      AgentLogInfo("Updating Kill Switch anchor");
      killSwitch->updateAnchorWithCompletion([](const platform::OptionalError&) {});
    });
  });
  // Each connected report gets a number, so a lookup answer overtaken by a later report is ignored
  // in fqdnAnswered.
  UpReport report{.number = ++upReports_};
  // Only a connect under way gives the report its source, time and flags; other values are taken
  // from the state at the lookup's answer.
  if (const auto* starting = startingLocked(0)) {
    report.connectId = starting->connect.id;
    report.source = sourceType_;
    report.elapsed = duration(start_, now());
    report.flags = flags;
  }
  calls.push_back([this, report] {
    deps_.vpnManager->currentFqdn(
        [weakSelf = weak_from_this(), report](const std::optional<std::string>& address,
                                              const platform::OptionalError&) {
          if (const auto self = weakSelf.lock()) self->fqdnAnswered(report, address);
        });
  });
}

void VpnConnection::fqdnAnswered(const UpReport& report,
                                 const std::optional<std::string>& address) {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  // A stop began while the server was looked up: it takes this VPN down, untold. A later
  // report of the VPN up has its own lookup.
  if (stoppingLocked(0) || report.number != upReports_ || isConnected_) return;
  const auto* starting = startingLocked(0);
  // Up before this connect asked: stopped and retried if the service was not asked, otherwise left
  // to its own answers.
  if (starting && starting->connect.id != report.connectId) {
    // Up before the connect under way asked the service for it: not this connect's.
    if (!starting->connect.serviceAsked) stopStartNotOursLocked(calls);
    finish(lock, calls);
    return;
  }
  if (status != kStatusConnected) {
    // The VPN it was looked up for is down already: never told up, it is no success of
    // the connect under way, which fails as a start that fell back does.
    if (starting) {
      // failConnect runs after unlocking and checks the id again.
      calls.push_back([this, id = starting->connect.id, status] { failConnect(id, status); });
    } else {
      // Listeners heard it stop, or nothing: it is down.
      setConnectedLocked(false, calls);
    }
    finish(lock, calls);
    return;
  }
  const std::int32_t source = report.source;
  const std::int32_t elapsed = report.elapsed;
  const std::uint32_t flags = report.flags;
  // The manager's answer replaces the server chosen at connect.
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
  const auto* idle = std::get_if<Idle>(&state_);
  // A standing disconnect carries over into Up when no connect is under way.
  const bool endAsked = idle && idle->endAsked;
  setConnectedLocked(true, calls);
  // Taking the connect moves Starting to Up, which then records the request it was decided under.
  if (auto pending = takeConnectLocked(0, calls)) {
    std::get<Up>(state_).request = pending->request.value_or(0);
    calls.push_back(
        [pending = std::move(pending)] { pending->completion(false, false, std::nullopt); });
  } else if (idle) {
    enterLocked(Up{endAsked}, calls);
  }
  // A system-started VPN resets the log start and calls onSystemConnect_ after unlocking.
  if (source == kSourceSystem) {
    syslogStart_ = nowSeconds();
    if (onSystemConnect_) calls.push_back(onSystemConnect_);
  }
  finish(lock, calls);
}

// A connect under way saw the manager fall back from connecting.
void VpnConnection::connectionFailed(std::uint64_t id, std::int64_t newStatus) {
  // The portal check runs first, because a captive portal fails the connect without a retry.
  deps_.captivePortal->detectWithTimeout(
      kPortalCheckTimeout, [weakSelf = weak_from_this(), id, newStatus](
                               bool captivePortal, const platform::OptionalError&) {
        const auto self = weakSelf.lock();
        if (!self) return;
        Lock lock(self->lock_);
        // A disconnect may have cancelled the connect meanwhile: it must not start again.
        if (!self->startingLocked(id)) return;
        const std::int64_t nowSeconds = self->nowSeconds();
        // Example: with the window ending at 100 s and now 90 s, no portal and an installed VPN,
        // the start is retried; at 100 s or later it fails.
        if (captivePortal || nowSeconds >= self->connectCanRetryUntil_ ||
            newStatus == kStatusNotInstalled) {
          lock.unlock();
          self->failConnect(id, newStatus);
          return;
        }
        // Closes the window, so a second fall of the retried start fails.
        self->connectCanRetryUntil_ = 0;
        lock.unlock();
        // The log from kRetryLogSeconds before now decides whether to retry.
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
  if (!startingLocked(id)) return;
  // A log holding kClockNotValidLogText fails the connect with the clock error and no report.
  if (log.find(kClockNotValidLogText) != std::string::npos) {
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
        // Without a server from the manager there is nothing to retry with.
        if (!address) {
          self->failConnect(id, newStatus);
          return;
        }
        {
          Lock selfLock(self->lock_);
          auto* starting = self->startingLocked(id);
          if (!starting) return;
          // The retry is a start this connect asked for, and a stop waits for it like the first.
          starting->connect.serviceAsked = true;
          starting->connect.startPending = true;
        }
        self->deps_.vpnManager->connectWithFqdn(
            *address, [weakSelf, id, newStatus](const platform::OptionalError& error) {
              const auto retried = weakSelf.lock();
              // An accepted retry goes on through status reports.
              if (!retried || !error) return;
              const std::int64_t status = retried->deps_.vpnManager->status();
              Calls stopCalls;
              Lock retriedLock(retried->lock_);
              if (retried->stopsRefusedStartLocked(id, status, stopCalls)) {
                finish(retriedLock, stopCalls);
                return;
              }
              retriedLock.unlock();
              retried->failConnect(id, newStatus);
            });
      });
}

void VpnConnection::failConnect(std::uint64_t id, std::int64_t newStatus) {
  Calls calls;
  Lock lock(lock_);
  // The context is taken before the connect leaves the Starting state.
  const ConnectionReportContext context = reportContextLocked();
  auto pending = takeConnectLocked(id, calls);
  // Another path already ended this connect.
  if (!pending) return;
  calls.push_back(
      [this, context, newStatus, completion = reportedFailure(std::move(pending->completion))] {
        deps_.reports->reportConnectFailed(context, 50, newStatus, completion);
      });
  finish(lock, calls);
}

ConnectionReports::ConnectFailedCompletion VpnConnection::reportedFailure(
    ConnectCompletion completion) {
  // The report decides the disconnect reason and error; a captive-portal error sets the
  // completion's second argument.
  return [weakSelf = weak_from_this(), completion = std::move(completion)](
             const platform::Error& error, std::int32_t disconnectReason) {
    if (const auto self = weakSelf.lock()) {
      Lock lock(self->lock_);
      self->disconnectReason_ = disconnectReason;
    }
    completion(false, isCaptivePortalError(error), error);
  };
}

void VpnConnection::connectTimerExpired(platform::Timer& timer) {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  auto* starting = startingLocked(0);
  // A timer replaced or already cleared by the state change is ignored.
  if (!starting || starting->timer.get() != &timer) return;
  starting->timer.reset();
  // Up by report or flag: the connect completes through the server lookup instead.
  if (status == kStatusConnected || isConnected_) {
    AgentLog("Connection timer expired when connected");
    return;
  }
  AgentLog("Connection timer expired in state %ld", static_cast<long>(status));
  PendingConnect connect = std::move(starting->connect);
  const ConnectionReportContext context = reportContextLocked();
  // An ended VPN needs no stop: the state rests and a disconnect is sent without waiting for its
  // answer.
  if (isNotInstalledOrDisconnected(status)) {
    enterLocked(restingLocked(), calls);
    calls.push_back([manager = deps_.vpnManager] {
      manager->disconnect([](const platform::OptionalError&) {});
    });
  } else {
    // The forced stop is a stop under way of its own, bounded as every stop is; a connect
    // asked meanwhile follows it.
    Stopping stopping;
    stopping.owner = StopOwner::timedOutConnect;
    // A start not yet begun could still bring the VPN up, so the forced stop waits for it.
    if (connect.startPending) stopping.pendingStarts.push_back(connect.id);
    beginStopLocked(std::move(stopping), calls);
  }
  // Reported with the connecting status, whatever status the timer found.
  calls.push_back([this, context, completion = reportedFailure(std::move(connect.completion))] {
    deps_.reports->reportConnectFailed(context, 51, kStatusConnecting, completion);
  });
  finish(lock, calls);
}

void VpnConnection::waiterTimerExpired(platform::Timer& timer) {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  auto* stopping = stoppingLocked(0);
  // A timer replaced by a newer waiter deadline is ignored.
  if (!stopping || stopping->waiterTimer.get() != &timer) return;
  stopping->waiterTimer.reset();
  AgentLog("%s", isConnected_ ? "Disconnection timer expired"
                              : "Disconnection timer expired when not connected");
  const platform::OptionalError error =
      isConnected_ ? platform::OptionalError(connectError()) : std::nullopt;
  // Another instance's stop with nothing to follow ends at its timer without a service answer.
  if (stopping->owner == StopOwner::notification && !stopping->next) {
    endStopLocked(StopEnd::timer, error, status, calls);
    finish(lock, calls);
    return;
  }
  // Whoever waits this long is answered, as the bound promises, but a stop of ours (or
  // another instance's that a connect follows) goes on until the service reports the VPN
  // down, so that a connect asked meanwhile follows it and that end stays the stop's.
  const auto now = deps_.mainQueue->clock()->now();
  std::vector<Waiter> waiting;
  for (auto& waiter : stopping->waiters) {
    // Waiters past their deadline are answered with the error above; the rest keep waiting and the
    // timer is set for the next one.
    if (waiter.deadline <= now) {
      calls.push_back([completion = std::move(waiter.completion), error] { completion(error); });
    } else {
      waiting.push_back(std::move(waiter));
    }
  }
  stopping->waiters = std::move(waiting);
  scheduleWaiterTimerLocked(*stopping, calls);
  finish(lock, calls);
}

void VpnConnection::stopBoundExpired(platform::Timer& timer) {
  const std::int64_t status = deps_.vpnManager->status();
  Calls calls;
  Lock lock(lock_);
  auto* stopping = stoppingLocked(0);
  if (!stopping || stopping->bound.get() != &timer) return;
  stopping->bound.reset();
  AgentLog("Disconnect not finished within %lld s, giving it up",
           static_cast<long long>(kStopBound.count()));
  // The bound ends the stop as down only when nothing of ours is outstanding and the VPN is ended
  // and untold; otherwise it gives up.
  if (isEnded(status) && !isConnected_ && stopping->stopsUnanswered == 0 &&
      stopping->pendingStarts.empty()) {
    // The service is down and has nothing of ours left to act on.
    endStopLocked(StopEnd::vpnDown, std::nullopt, status, calls);
  } else {
    const platform::OptionalError error =
        isConnected_ ? platform::OptionalError(connectError()) : std::nullopt;
    endStopLocked(StopEnd::givenUp, error, status, calls);
  }
  finish(lock, calls);
}

void VpnConnection::removeProfileWithReason(std::int32_t reason, Completion completion) {
  const std::int64_t status = deps_.vpnManager->status();
  Lock lock(lock_);
  const char* skipped = nullptr;
  // A profile is not removed while a request is under way or when none is installed; the caller
  // gets the skipped error.
  if (startingLocked(0)) {
    skipped = "Profile removal during connect, skipping";
  } else if (stoppingLocked(0)) {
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
  // Without a connected VPN the profile goes at once; otherwise removal follows the disconnect's
  // answer, whatever its error.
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
  // A missing dictionary, a missing key or a value that is not a string gives nullopt.
  if (!settings) return std::nullopt;
  const auto entry = settings->find(kConnectionModeKey);
  if (entry == settings->end()) return std::nullopt;
  if (const std::string* mode = entry->second.asString()) return *mode;
  return std::nullopt;
}

void VpnConnection::setLastConnectionMode(const std::string& mode) {
  // Read, change and write back, so other keys in the settings dictionary are kept.
  auto settings = deps_.defaults->dictionaryForKey(kUserSettingsKey)
                      .value_or(platform::PropertyValue::Dictionary{});
  settings[kConnectionModeKey] = mode;
  // A storage failure is logged only; the caller is not told.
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
        // No location list gives two nulls.
        if (!list) {
          completion(nullptr, nullptr);
          return;
        }
        // A known server avoids asking the manager; otherwise the manager's current server is
        // looked up, and none gives a null location.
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
