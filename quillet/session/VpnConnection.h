#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/distnotify/DistributedNotificationCenter.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/CaptivePortal.h"
#include "quillet/contracts/ConnectionReports.h"
#include "quillet/contracts/CorrelationId.h"
#include "quillet/contracts/HLCManagerv4.h"
#include "quillet/contracts/KillSwitchProtocol.h"
#include "quillet/contracts/PemmitClient.h"
#include "quillet/contracts/Reachability.h"
#include "quillet/contracts/VpnConnection.h"
#include "quillet/contracts/VpnConnectionIpInfo.h"
#include "quillet/contracts/VpnManager.h"
#include "quillet/core/OrderedCalls.h"

namespace quillet::session {

// The state machine over the one system VPN connection: asks the VPN manager to connect
// and disconnect, is its delegate, and turns its status changes into the connection's
// flags, timers, kill-switch steps, IP-information updates, telemetry and the completion
// of the request under way.
//
// What the requests have asked is one value, `state_`: idle, starting (one connect),
// up, or stopping (whose stop, who waits for it, and the one request that follows it).
// Every event (a request, the service's answer, a status change, the server lookup, a
// timer) is handled by what that value is. Whether the VPN is up as listeners were told
// is the `connected` flag beside it.
//
// Every member below the lock is guarded by it. The lock is never held while this class
// calls out (the VPN manager, the kill switch, reports, completions, the notification
// centre) or publishes a flag: each step decides under the lock what to call and makes
// those calls after releasing it. Flags are published in the order they changed, by
// `publications_`. Timers run on `mainQueue`, whose clock tells the time.
class VpnConnection final : public quillet::VpnConnection,
                            public std::enable_shared_from_this<VpnConnection> {
 public:
  static constexpr const char* kDisconnectNotification = "com.korvel.osx.halcyra.disconnect";
  // The disconnect notification names its poster under this key, so that the poster,
  // which hears its own post too, never takes it for another instance's.
  static constexpr const char* kPosterKey = "poster";
  static constexpr const char* kUserSettingsKey = "jsUserSettings";
  static constexpr const char* kConnectionModeKey = "ConnectionMode";
  static constexpr const char* kClockNotValidLogText = "current time before valid time";

  static constexpr auto kConnectTimeout = std::chrono::seconds(60);
  // Each disconnect is answered within this much, even while its stop goes on.
  static constexpr auto kDisconnectTimeout = std::chrono::seconds(15);
  // A stop the service has not finished this long after it began is given up: whatever
  // follows it is decided then (run when the VPN is not up, dropped while it is), so no
  // request waits for ever on a service that never goes down. Long enough for a stop of
  // a minute.
  static constexpr auto kStopBound = std::chrono::seconds(60);
  // A connect that fails this soon after it started is tried once more.
  static constexpr std::int64_t kRetryWindowSeconds = 15;
  // A drop before the connected flag was set is looked at again this much later.
  static constexpr auto kDropRecheckDelay = std::chrono::seconds(5);
  static constexpr double kUserReachabilityTimeout = 10;
  static constexpr double kReachabilityTimeout = 45;
  static constexpr double kPortalCheckTimeout = 5;
  // The connection log read before a retry reaches this far back.
  static constexpr std::int64_t kRetryLogSeconds = 60;
  static constexpr std::int32_t kVpnTechnology = 2;

  struct Dependencies {
    std::shared_ptr<PemmitClient> pemmitClient;
    std::shared_ptr<CorrelationId> correlationId;
    std::shared_ptr<CaptivePortal> captivePortal;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<VpnConnectionIpInfo> ipInfo;
    std::shared_ptr<KillSwitchProtocol> killSwitch;
    std::shared_ptr<Reachability> reachability;
    std::shared_ptr<HLCManagerv4> hlcManager;
    std::shared_ptr<VpnManager> vpnManager;
    std::shared_ptr<ConnectionReports> reports;
    // Null: no other agent instance hears of our disconnects, nor we of theirs.
    std::shared_ptr<platform::DistributedNotificationCenter> notificationCenter;
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
  };

  // Becomes the VPN manager's delegate, queues the manager's present status on the main
  // queue as the first report and observes the other instances' disconnect notification.
  static std::shared_ptr<VpnConnection> create(Dependencies dependencies);
  // Stops a running timer, which the run loop would otherwise keep.
  ~VpnConnection() override;
  VpnConnection(const VpnConnection&) = delete;
  VpnConnection& operator=(const VpnConnection&) = delete;

  using quillet::VpnConnection::connectWithReason;
  using quillet::VpnConnection::disconnectWithReason;
  void connectWithReason(std::int32_t reason, const std::optional<std::string>& fqdn,
                         DecidedUnder request, ConnectCompletion completion) override;
  void disconnectWithReason(std::int32_t reason, Completion completion,
                            DecidedUnder decided) override;
  void userDisconnectWithReason(std::int32_t reason, Completion completion) override;
  void disconnectWithReason(std::int32_t reason, AfterStop then, DecidedUnder decided) override;
  void replaceConnectWithReason(std::int32_t reason, AfterStop then, DecidedUnder decided) override;
  bool followStop(AfterStop then, DecidedUnder decided) override;
  void removeProfileWithReason(std::int32_t reason, Completion completion) override;
  std::uint64_t countUserRequest(bool wantsConnection) override;
  std::optional<std::uint64_t> noteUserConnectWhileUp() override;
  UserRequest lastUserRequest() const override;
  std::uint64_t carriedRequest() const override;
  bool disconnectStands() const override;

  Observable<bool>& connected() override { return connected_; }
  Observable<bool>& connecting() override { return connecting_; }
  Observable<bool>& disconnecting() override { return disconnecting_; }
  bool reconnecting() const override;

  std::int64_t connectedTime() const override;
  std::int32_t connectReason() const override;
  std::int32_t disconnectReason() const override;
  std::optional<std::string> fqdn() const;

  std::optional<std::string> lastConnectionMode() const override;
  void setLastConnectionMode(const std::string& mode) override;

  void currentLocation(LocationCompletion completion) override;
  void connectionLog(std::int64_t startTime, LogCompletion completion) override;

  std::shared_ptr<VpnManager> vpnManager() const override { return deps_.vpnManager; }
  std::shared_ptr<VpnConnectionIpInfo> ipInfo() const override { return deps_.ipInfo; }
  std::shared_ptr<KillSwitchProtocol> killSwitch() const override { return deps_.killSwitch; }

  void setOnSystemDisconnect(
      std::function<void(const std::optional<std::string>& sessionId)> block) override;
  void setOnSystemConnect(std::function<void()> block) override;

  void vpnManagerStatusChanged(std::int64_t newStatus, std::int64_t oldValue) override;
  // The disconnect notification this instance posts, naming it as the poster.
  platform::Notification disconnectNotification() const;
  // A disconnect notification was heard: another instance's is answered by
  // disconnectWithNotification, this instance's own post is not.
  void notificationHeard(const platform::Notification& notification);
  // Another instance disconnected.
  void disconnectWithNotification();

  // Milliseconds from `start` to `now`: the whole seconds apart times 1000 plus the
  // microseconds apart divided by 1000, truncated toward zero. Every duration that the
  // connection reports is measured by it.
  static std::int32_t duration(platform::Clock::WallTime start, platform::Clock::WallTime now);

 private:
  using Lock = std::unique_lock<std::mutex>;
  // Calls decided under the lock, made in order once it is released.
  using Calls = std::vector<std::function<void()>>;
  using TimerAction = void (VpnConnection::*)(platform::Timer&);

  struct PendingConnect {
    std::uint64_t id = 0;
    // The count of the user's requests it was decided under.
    DecidedUnder request;
    std::int32_t reason = 0;
    std::optional<std::string> fqdn;
    ConnectCompletion completion;
    // The service has been asked to start for it. Until then a start the service reports
    // is not this connect's.
    bool serviceAsked = false;
    // Asked, and the service has neither refused nor begun that start yet.
    bool startPending = false;
  };

  // Whose stop is under way: it decides how the stop ends.
  enum class StopOwner {
    // A disconnect of ours: its reason explains the end of the VPN.
    disconnect,
    // The stop of a connect that a newer connect replaces.
    replacedConnect,
    // The forced stop of a connect whose timer ran out.
    timedOutConnect,
    // A start that came up while the connect under way had not asked for one.
    startNotOurs,
    // Another instance's disconnect: the service is not asked, and the stop ends at its
    // timer if the VPN is not down before, unless a connect follows it: then it is bounded
    // as every stop is.
    notification,
  };

  // A disconnect waiting for the stop, answered when it ends or at its own deadline.
  struct Waiter {
    Completion completion;
    platform::Clock::TimePoint deadline;
  };

  struct Idle {
    // A disconnect of ours ended before the service reported the VPN down (refused, or
    // never finished): until the service does, the VPN's end is that disconnect's.
    bool endAsked = false;
  };
  struct Starting {
    PendingConnect connect;
    // The connect timer, from the start of the connection.
    std::shared_ptr<platform::Timer> timer;
  };
  struct Up {
    // As for Idle: the VPN's next end is the disconnect's, not a drop.
    bool endAsked = false;
    // The request whose connect brought it up (0: none, or not known after a stop).
    std::uint64_t request = 0;
  };
  struct Stopping {
    std::uint64_t id = 0;
    StopOwner owner = StopOwner::disconnect;
    std::vector<Waiter> waiters;
    // The one request that follows the stop.
    std::optional<AfterStop> next;
    // Starts of ours asked before the stop (by their connect) that the service has neither
    // refused nor begun: the stop goes on until it can stop them too.
    std::vector<std::uint64_t> pendingStarts;
    // One of them began (the service cannot say which).
    void startBegan() {
      if (!pendingStarts.empty()) pendingStarts.erase(pendingStarts.begin());
    }
    // Connect `id`'s start was refused: it will not come up. Says whether it was pending.
    bool startRefused(std::uint64_t id) {
      const auto found = std::find(pendingStarts.begin(), pendingStarts.end(), id);
      if (found == pendingStarts.end()) return false;
      pendingStarts.erase(found);
      return true;
    }
    // The service reported the VPN down since the stop (or its last start) began.
    bool serviceDown = false;
    // Stop requests of ours the service has not answered: until it has, it may still act
    // on a start that comes up after the VPN went down.
    int stopsUnanswered = 0;
    // How many times the service was asked to stop; only the latest request's refusal
    // ends the stop.
    int stopsAsked = 0;
    // The latest stop request was refused: once nothing else is awaited, the stop ends
    // with this error, the VPN still up.
    std::optional<platform::Error> refusal;
    // Answers the waiters at their deadlines; the notification's stop ends with it.
    std::shared_ptr<platform::Timer> waiterTimer;
    // kStopBound from the start of the stop.
    std::shared_ptr<platform::Timer> bound;
  };
  using RequestState = std::variant<Idle, Starting, Up, Stopping>;

  // How a stop ended.
  enum class StopEnd { vpnDown, refused, timer, givenUp };

  explicit VpnConnection(Dependencies dependencies);
  // Who asks a stop, and under which count of the user's requests.
  struct StopAsked {
    bool isDisconnect = true;
    DecidedUnder decided;
    // The user's own disconnect, counted as it begins.
    bool countsUserRequest = false;
  };
  void stop(std::int32_t reason, std::variant<Completion, AfterStop> request, StopAsked asked);
  // With the lock held: a request decided before the user's last request, which it must
  // not undo.
  bool staleLocked(const DecidedUnder& decided) const;

  platform::Clock::WallTime now() const;
  std::int64_t nowSeconds() const;
  ConnectionReportContext reportContextLocked() const;
  std::optional<std::string> controllerHost() const;

  // With the lock held: moves to `next`, publishing the flags that change and stopping
  // the timers of the state left.
  void enterLocked(RequestState next, Calls& calls, bool publishEntering = true);
  // The state a request leaves behind: up or idle, by the connected flag.
  RequestState restingLocked(bool endAsked = false) const;
  // The state when it is connect `id` starting (any connect for 0), else null.
  Starting* startingLocked(std::uint64_t id);
  // The state when it is stop `id` under way (any stop for 0), else null.
  Stopping* stoppingLocked(std::uint64_t id);
  // Takes connect `id` (any for 0) out of the starting state, which leaves for resting.
  std::optional<PendingConnect> takeConnectLocked(std::uint64_t id, Calls& calls);

  // A connect asked while a stop is under way: run again once the VPN is down, skipped
  // when it does not follow.
  AfterStop followingConnect(std::int32_t reason, std::optional<std::string> fqdn,
                             DecidedUnder request, ConnectCompletion completion);
  // A connect now follows the stop under way in place of what followed it: `then`. The
  // user's connect blocks the traffic from now on, as a connect that meets no stop does.
  void followLocked(Stopping& stopping, AfterStop then, Calls& calls);
  // The user's last request is a connection.
  void userAskedConnectionLocked();
  // Steps of a connect after the reachability check; `id` names the request.
  void reachabilityChecked(std::uint64_t id, std::int32_t reason,
                           std::optional<std::string> requestedFqdn, bool captivePortal,
                           const platform::OptionalError& error, std::uint32_t flags);
  void startConnection(std::uint64_t id, std::optional<std::string> requestedFqdn,
                       std::uint32_t flags);
  void startAnswered(std::uint64_t id, std::uint32_t flags, const platform::OptionalError& error);
  void connectionFailed(std::uint64_t id, std::int64_t newStatus);
  void retryLogRead(std::uint64_t id, std::int64_t newStatus, const std::string& log);
  // Reports the failure of connect `id`, which leaves; the report's answer completes it.
  void failConnect(std::uint64_t id, std::int64_t newStatus);
  // Completes a failed connect with the error its failure report decided.
  ConnectionReports::ConnectFailedCompletion reportedFailure(ConnectCompletion completion);
  // The reason, source and start of a disconnect request.
  void recordDisconnectLocked(std::int32_t reason, platform::Clock::WallTime start);
  // Enters `stopping` (given its owner, waiters, what follows and a pending start),
  // starts its timers and, unless another instance stops the VPN, asks the service to
  // stop. `publish`: false when the caller publishes the disconnecting flag itself.
  void beginStopLocked(Stopping stopping, Calls& calls, bool publish = true);
  // Asks the VPN manager to stop the service for the stop under way; its answer goes to
  // stopAnswered.
  void askServiceToStopLocked(Stopping& stopping, Calls& calls);
  void stopAnswered(std::uint64_t id, int ask, std::int64_t statusBefore,
                    const platform::OptionalError& error);
  // A start the service reported begun (it left the idle or stopping state).
  void startBegunLocked(Calls& calls);
  // A start came up that the connect under way has not asked for: it is stopped, and the
  // connect follows that stop from its beginning.
  void stopStartNotOursLocked(Calls& calls);
  // Ends the stop under way once the service has answered every stop request and no
  // start of ours is still to come: with the VPN down, or refused by the latest request.
  // `status`: the service's, read before the lock.
  void endStopIfSettledLocked(std::int64_t status, Calls& calls);
  // Connect `id`'s start was refused: if the stop under way waited for it, it no longer
  // does. Says whether it did.
  bool stopsRefusedStartLocked(std::uint64_t id, std::int64_t status, Calls& calls);
  // Ends the stop under way: answers its waiters with `error`, then runs what follows it
  // when the service is down (`status`), or drops it with `error`.
  void endStopLocked(StopEnd how, const platform::OptionalError& error, std::int64_t status,
                     Calls& calls);
  // The request that was to follow the stop is dropped: a later one took its place.
  enum class Replaced { byDisconnect, byConnect };
  void dropNextLocked(Stopping& stopping, Replaced by, Calls& calls);
  void scheduleWaiterTimerLocked(Stopping& stopping, Calls& calls);
  void connectedTransition(std::uint32_t flags, Calls& calls);
  // A report of the VPN up, while its server is looked up.
  struct UpReport {
    // Which report: only the latest one's answer counts.
    std::uint64_t number = 0;
    // The connect under way when it came (0: none), and what its success event says.
    std::uint64_t connectId = 0;
    std::int32_t source = 2;
    std::int32_t elapsed = -1;
    std::uint32_t flags = 0xFFFFFFFF;
  };
  void fqdnAnswered(const UpReport& report, const std::optional<std::string>& address);
  // The VPN that listeners were told up has ended: the stop's end, or a drop.
  void vpnEndedLocked(Calls& calls);
  void connectTimerExpired(platform::Timer& timer);
  void waiterTimerExpired(platform::Timer& timer);
  void stopBoundExpired(platform::Timer& timer);

  // Activates the kill switch when it is enabled and not active.
  void activateKillSwitchLater(Calls& calls);
  // As activateKillSwitchLater, for a connect of the user's only: the product's own
  // connects that do not run leave the switch as it is.
  void activateKillSwitchForUserLater(std::int32_t reason, Calls& calls);
  // Releases the lock, then makes the calls in order.
  static void finish(Lock& lock, Calls& calls);

  void setConnectedLocked(bool connected, Calls& calls);
  template <typename Value>
  void publishLocked(Observable<Value>& flag, Value value, Calls& calls);
  std::shared_ptr<platform::Timer> scheduleTimerLocked(platform::Clock::Duration interval,
                                                       TimerAction action);
  static void invalidateLater(std::shared_ptr<platform::Timer>& timer, Calls& calls);

  const Dependencies deps_;
  // Names this instance's disconnect notifications.
  const std::string posterId_;
  platform::NotificationCenter::Registration notificationRegistration_;

  OrderedCalls publications_;
  mutable std::mutex lock_;
  RequestState state_;
  // What the flags below publish; the published values may lag behind while a
  // publication waits for the lock's release.
  bool isConnected_ = false;
  Observable<bool> connected_{false};
  Observable<bool> connecting_{false};
  Observable<bool> disconnecting_{false};
  // The user's last request, as the session manager counted it.
  UserRequest userRequest_;
  std::uint64_t lastConnectId_ = 0;
  std::uint64_t lastStopId_ = 0;
  std::uint64_t upReports_ = 0;
  std::int64_t connectedTime_ = 0;
  std::int32_t connectReason_ = 0;
  std::int32_t disconnectReason_ = 0;
  std::int32_t reason_ = 0;
  std::int32_t sourceType_ = 3;
  platform::Clock::WallTime start_{};
  std::int64_t syslogStart_ = 0;
  std::int64_t connectCanRetryUntil_ = 0;
  std::optional<std::string> fqdn_;
  std::function<void()> onSystemConnect_;
  std::function<void(const std::optional<std::string>&)> onSystemDisconnect_;
};

}  // namespace quillet::session
