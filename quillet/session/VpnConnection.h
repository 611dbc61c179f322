#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
// Request state lives in the two pending completions: idle (neither), connecting (the
// connect completion) or disconnecting (the stop under way). A stop holds what follows it:
// nothing, so the VPN stays down, or the one connect asked since. Each later request
// replaces that: a disconnect takes the stop over with its own kill-switch step and reason,
// a connect becomes the one that follows. Every member below
// the lock is guarded by it. The lock is never held while this class calls out (the VPN
// manager, the kill switch, reports, completions, the notification centre) or publishes
// a flag: each step decides under the lock what to call and makes those calls after
// releasing it. Flags are published in the order they changed, by `publications_`.
// Timers run on `mainQueue`, whose clock tells the time.
class VpnConnection final : public quillet::VpnConnection,
                            public std::enable_shared_from_this<VpnConnection> {
 public:
  static constexpr const char* kDisconnectNotification = "com.korvel.osx.halcyra.disconnect";
  static constexpr const char* kUserSettingsKey = "jsUserSettings";
  static constexpr const char* kConnectionModeKey = "ConnectionMode";
  static constexpr const char* kClockNotValidLogText = "current time before valid time";

  static constexpr auto kConnectTimeout = std::chrono::seconds(60);
  static constexpr auto kDisconnectTimeout = std::chrono::seconds(15);
  // How long a connect waits for a pending disconnect to finish.
  static constexpr auto kPendingDisconnectWait = std::chrono::seconds(5);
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

  void connectWithReason(std::int32_t reason, const std::optional<std::string>& fqdn,
                         ConnectCompletion completion) override;
  void disconnectWithReason(std::int32_t reason, Completion completion) override;
  void replaceConnectWithReason(std::int32_t reason, Completion completion) override;
  void removeProfileWithReason(std::int32_t reason, Completion completion) override;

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
  // Another instance (or this one) disconnected.
  void disconnectWithNotification();

  // Milliseconds from `start` to `now`: the whole seconds apart times 1000 plus the
  // microseconds apart divided by 1000, truncated toward zero. Every duration that the
  // connection reports is measured by it.
  static std::int32_t duration(platform::Clock::WallTime start, platform::Clock::WallTime now);

 private:
  using Lock = std::unique_lock<std::mutex>;
  // Calls decided under the lock, made in order once it is released.
  using Calls = std::vector<std::function<void()>>;
  struct PendingConnect {
    std::uint64_t id;
    ConnectCompletion completion;
    // A failure of this connect has been reported; the report's answer completes it, and
    // nothing else reports it again.
    bool failureReported = false;
    // The service has been asked to start for it. Until then a start or stop the service
    // reports is an older request's, never this connect's failure.
    bool serviceAsked = false;
  };

  // A connect asked while a stop was under way: it runs once that stop ends, unless the
  // wait for it ends first or a later request replaces it.
  struct PostponedConnect {
    std::int32_t reason;
    std::optional<std::string> fqdn;
    ConnectCompletion completion;
    std::atomic<bool> decided = false;

    // True for the first of those that asks: it alone completes the connect.
    bool claim() { return !decided.exchange(true); }
  };

  // A disconnect the caller asked, or the stop of a connect that a newer one replaces.
  enum class Stop { disconnect, replaceConnect };

  explicit VpnConnection(Dependencies dependencies);
  void stop(std::int32_t reason, Completion completion, Stop kind);

  platform::Clock::WallTime now() const;
  std::int64_t nowSeconds() const;
  ConnectionReportContext reportContextLocked() const;
  std::optional<std::string> controllerHost() const;

  // Steps of a connect after the reachability check; `id` names the request.
  void reachabilityChecked(std::uint64_t id, std::int32_t reason,
                           std::optional<std::string> requestedFqdn, bool captivePortal,
                           const platform::OptionalError& error, std::uint32_t flags);
  void startConnection(std::uint64_t id, std::optional<std::string> requestedFqdn,
                       std::uint32_t flags);
  void connectionFailed(std::uint64_t id, std::int64_t newStatus);
  void retryLogRead(std::uint64_t id, std::int64_t newStatus, const std::string& log);
  // Reports the failure of connect `id` unless one is reported already.
  void failConnect(std::uint64_t id, std::int64_t newStatus);
  // Completes connect `id` with the error a failure report decided.
  ConnectionReports::ConnectFailedCompletion reportedFailureCompletion(std::uint64_t id);
  // The reason, source and start of a disconnect request.
  void recordDisconnectLocked(std::int32_t reason, platform::Clock::WallTime start);
  // The VPN manager answered a connect of ours after a disconnect cancelled it: it has
  // started the service for nobody, so it is stopped again, unless a connect asked since
  // wants it.
  void stopCancelledStartLocked(Calls& calls);
  // Ends the stop under way: answers whoever waits for it with `error` and starts the
  // connect that follows it, if any.
  void endStopLocked(const platform::OptionalError& error, Calls& calls);
  // A start asked of the VPN manager was refused or has begun: it is pending no more.
  void forgetPendingStartLocked();
  // The connect that was to follow the stop ends as skipped, saying what replaced it.
  enum class NextConnectEnd { byDisconnect, byConnect };
  void dropNextConnectLocked(NextConnectEnd end, Calls& calls);
  // Asks the VPN manager to stop once more: as a stop under way of its own when none is.
  void stopAgainLocked(Calls& calls);
  // Asks the VPN manager to stop the service for the stop under way; its answer goes to
  // disconnectFinished.
  void askServiceToStopLocked(Calls& calls);
  void disconnectFinished(std::uint64_t id, std::int64_t statusBefore,
                          const platform::OptionalError& error);
  void connectedTransition(std::uint32_t flags, Calls& calls);
  void fqdnAnswered(std::int32_t source, std::int32_t elapsed, std::uint32_t flags,
                    const std::optional<std::string>& address);
  void connectTimerExpired(platform::Timer& timer);
  void disconnectTimerExpired(platform::Timer& timer);

  // Releases the lock, then makes the calls in order.
  static void finish(Lock& lock, Calls& calls);

  // With the lock held. Setting or clearing a completion, or the connected flag, queues
  // the flag's publication, which `calls` then makes.
  void setConnectLocked(std::optional<PendingConnect> pending, Calls& calls);
  // Takes the pending connect when it is request `id` (any request when `id` is 0).
  std::optional<PendingConnect> takeConnectLocked(std::uint64_t id, Calls& calls);
  void setDisconnectLocked(Completion completion, Calls& calls);
  Completion takeDisconnectLocked(Calls& calls);
  void setConnectedLocked(bool connected, Calls& calls);
  template <typename Value>
  void publishLocked(Observable<Value>& flag, Value value, Calls& calls);
  // The timer leaves at once; the platform timer is invalidated with `calls`.
  void invalidateTimerLocked(Calls& calls);
  void scheduleTimerLocked(platform::Clock::Duration interval,
                           void (VpnConnection::*action)(platform::Timer&), Calls& calls);
  // Claims the timer's firing: false when `timer` is no longer the one this object runs.
  bool claimTimerLocked(const platform::Timer& timer);

  const Dependencies deps_;
  platform::NotificationCenter::Registration notificationRegistration_;

  OrderedCalls publications_;
  mutable std::mutex lock_;
  // What the flags below publish; the published values may lag behind while a
  // publication waits for the lock's release.
  bool isConnected_ = false;
  Observable<bool> connected_{false};
  Observable<bool> connecting_{false};
  Observable<bool> disconnecting_{false};
  std::optional<PendingConnect> connect_;
  std::uint64_t lastConnectId_ = 0;
  // Whoever waits for the stop under way. Once the disconnect timer has answered them
  // while the VPN was still up, a do-nothing completion keeps the stop under way until
  // the service reports the VPN down.
  Completion disconnect_;
  // What follows the stop under way: none (the VPN stays down) or the newer connect.
  std::shared_ptr<PostponedConnect> next_;
  // Whether our last request was a stop, from that request until a connect of ours starts
  // or the service reports the VPN down with no start of ours unanswered. The VPN manager
  // cannot take back a start that it is preparing, so a start that arrives meanwhile is
  // stopped again, never told as connected, and its end is no drop.
  bool disconnectAskedLast_ = false;
  // Starts asked of the VPN manager that it has neither refused nor begun: the service
  // reports each one begun when it leaves the idle or stopping state.
  int startsNotBegun_ = 0;
  // Changes with every disconnect request, so that a late answer finds its own.
  std::uint64_t disconnectId_ = 0;
  std::int64_t connectedTime_ = 0;
  std::int32_t connectReason_ = 0;
  std::int32_t disconnectReason_ = 0;
  std::int32_t reason_ = 0;
  std::int32_t sourceType_ = 3;
  platform::Clock::WallTime start_{};
  std::int64_t syslogStart_ = 0;
  std::int64_t connectCanRetryUntil_ = 0;
  std::optional<std::string> fqdn_;
  // The connect timer or the disconnect timer, never both.
  std::shared_ptr<platform::Timer> timer_;
  std::function<void()> onSystemConnect_;
  std::function<void(const std::optional<std::string>&)> onSystemDisconnect_;
};

}  // namespace quillet::session
