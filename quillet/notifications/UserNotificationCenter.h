#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/HelperAppNotification.h"
#include "quillet/contracts/Herrik.h"
#include "quillet/contracts/UpdaterProtocol.h"
#include "quillet/contracts/UserNotificationCenter.h"
#include "quillet/contracts/XpcListener.h"

namespace quillet::notifications {

class ConditionalNotifications;

// The agent's notification centre: builds the connection and network notifications,
// hands them to the main application through the XPC listener, keeps the button actions
// of the notifications that have buttons and runs the matching one when the user's
// answer comes back.
//
// Threads: `alerts_` belongs to the serial operation queue "Bellwick"; every read and
// write of it and every stored action runs there. Delivery continuations run where the
// main application's replies arrive; time limits run on the main queue and only add an
// operation to "Bellwick".
class UserNotificationCenter final : public quillet::UserNotificationCenter,
                                     public std::enable_shared_from_this<UserNotificationCenter> {
 public:
  // Blocks the calling thread; the self-test's pauses go through it.
  using Sleeper = std::function<void(std::chrono::seconds)>;

  struct Dependencies {
    std::shared_ptr<platform::UserDefaults> defaults;
    platform::Clock::WallTime installTime{};
    std::shared_ptr<Herrik> herrik;
    // Kept for the remotely configured notifications.
    std::shared_ptr<UpdaterProtocol> updater;
    std::shared_ptr<XpcListener> xpcListener;
    std::shared_ptr<platform::Logger> logger;
    // Where the time limits run; null: DispatchQueue::main().
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // The self-test's pause; empty: a real sleep.
    Sleeper sleep;
  };

  // One delivered notification with buttons that waits for the user's answer.
  struct Alert {
    common::SecureUserNotification notification;
    // Later removals of this notification go through the proxy it was delivered by.
    std::shared_ptr<HelperAppNotification> remoteObject;
    Action actionButtonCompletion;
    Action dismissCompletion;
    Action otherButtonCompletion;
  };

  // Suite settings keys.
  static constexpr const char* kNotificationsDisabledKey = "notificationsDisabled";
  static constexpr const char* kStorageKey = "userNotificationCenter";

  // How long the notifications with a time limit stay on screen.
  static constexpr std::chrono::seconds kEnableConnectionRulesLimit{30};
  static constexpr std::chrono::seconds kNetworkLimit{8};
  // The self-test's pause between two notifications.
  static constexpr std::chrono::seconds kTestPause{7};

  static constexpr const char* kConnected = "vpnconnection.connected";
  static constexpr const char* kWaitingForIPAddress = "vpnconnection.waitingForIPAddress";
  static constexpr const char* kIpShuffle = "vpnconnection.ipShuffle";
  static constexpr const char* kIpShuffleKillSwitchActive =
      "vpnconnection.ipShuffleKillSwitchActive";
  static constexpr const char* kConnectionLostKillSwitchActive =
      "vpnconnection.connectionLostKillSwitchActive";
  static constexpr const char* kDisconnected = "vpnconnection.disconnected";
  static constexpr const char* kEnableConnectionRules = "vpnconnection.enableConnectionRules";
  static constexpr const char* kDisconnectedKillSwitchActive =
      "vpnconnection.disconnectedKillSwitchActive";
  static constexpr const char* kTrustedNetwork = "vpnconnection.disconnectedTrustedNetwork";
  static constexpr const char* kNontrustedNetwork = "vpnconnection.nontrustedNetwork";
  static constexpr const char* kNetworkChanged = "vpnconnection.networkChanged";

  // `defaults`, `herrik` and `xpcListener` must be given.
  static std::shared_ptr<UserNotificationCenter> create(Dependencies dependencies);

  UserNotificationCenter(const UserNotificationCenter&) = delete;
  UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;
  ~UserNotificationCenter() override = default;

  void evaluateConditionalNotifications(Trigger trigger) override;
  void notifyConnectedVia(std::string location, std::optional<std::string> ipAddress) override;
  void notifyConnectedWaitingForIPAddress() override;
  void notifyIpShuffle() override;
  void notifyIpShuffleKillSwitchActive() override;
  void notifyReconnectingKillSwitchActive() override;
  void notifyDisconnected() override;
  void notifyEnableConnectionRulesWithEnableAction(Action enable) override;
  void notifyDisconnectedKillSwitchActive(Action disable) override;
  void closeDisconnectedKillSwitchActive() override;
  void notifyTrustedNetworkWithSsid(std::string ssid, Action connect, Action preferences) override;
  void closeTrustedNetwork() override;
  void notifyNontrustedNetworkWithSsid(std::string ssid, Action disconnect,
                                       Action dismiss) override;
  void closeNontrustedNetwork() override;
  void notifyNetworkChangedWithConnectAction(Action connect) override;
  void closeNetworkChanged() override;
  void removeAllDeliveredNotifications() override;
  void removeVpnConnectionNotifications() override;

  std::optional<Dictionary> defaultsStorage() const override;
  void setDefaultsStorage(std::optional<Dictionary> storage) override;
  std::optional<Dictionary> herrikConfig() const override;
  platform::Clock::WallTime installTime() const override;
  const std::shared_ptr<UpdaterProtocol>& updater() const { return dependencies_.updater; }
  const std::shared_ptr<XpcListener>& xpcListener() const { return dependencies_.xpcListener; }

  void deliver(common::SecureUserNotification notification,
               std::function<void(HelperAppNotification& remote)> delivered) override;
  void deliverAlert(common::SecureUserNotification notification,
                    std::optional<double> dismissAfterSeconds, Action action, Action dismiss,
                    Action other, Action completion) override;

  // The user's answers, forwarded by the XPC listener.
  void didActivateNotification(common::SecureUserNotification notification) override;
  void didDismissNotification(common::SecureUserNotification notification) override;

  void testAllNotifications(Action completion) override;
  void testXpc(Action completion) override;

  // Sends the removal of older notifications under the prefix to `remote`; `completion`
  // runs when the main application has done it.
  static void removeOldNotifications(HelperAppNotification& remote,
                                     std::optional<std::string> identifier, bool terminate,
                                     Action completion);

  // A copy of the records, taken on "Bellwick" (for diagnostics and tests).
  std::vector<Alert> alerts() const;
  // Blocks until every queued operation of "Bellwick" has run.
  void waitUntilIdle() const;

 private:
  explicit UserNotificationCenter(Dependencies dependencies);

  bool deliveryBlocked() const;
  bool notificationsDisabled() const;
  // Delivers a catalogue notification with buttons and keeps its record.
  void deliverWithRecord(common::SecureUserNotification notification, Action action, Action dismiss,
                         Action other, std::optional<std::chrono::seconds> limit,
                         std::function<void(UserNotificationCenter&)> close);
  void append(Alert alert);
  void scheduleClose(platform::Clock::Duration delay,
                     std::function<void(UserNotificationCenter&)> close);
  void closeNotification(std::string identifier);
  // Removes the records of `identifier` and hands them over. "Bellwick" only.
  std::vector<Alert> takeAlerts(const std::string& identifier);
  // How a record answers one answer.
  enum class Answer { contentsClicked, activated, dismissed };
  void answer(const common::SecureUserNotification& notification, Answer how);

  const Dependencies dependencies_;
  const std::shared_ptr<platform::DispatchQueue> mainQueue_;
  const std::shared_ptr<platform::OperationQueue> operationQueueAlert_;
  std::vector<Alert> alerts_;  // "Bellwick" only
  // Made right after the centre; it holds the centre weakly.
  std::shared_ptr<ConditionalNotifications> conditionalNotifications_;
};

}  // namespace quillet::notifications
