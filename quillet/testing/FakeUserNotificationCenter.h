#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quillet/contracts/UserNotificationCenter.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Records every call (a notification by its identifier) and keeps the actions it is
// given, so a test can play the user's answer. Delivery completions are answered where
// the recorder answers; the remote object handed to `deliver`'s block is the one the test
// sets, and without one that block does not run.
class FakeUserNotificationCenter : public UserNotificationCenter {
 public:
  // The actions one call received, empty ones included, in parameter order.
  struct StoredActions {
    std::string operation;
    std::vector<Action> actions;
  };

  explicit FakeUserNotificationCenter(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void setRemote(std::shared_ptr<HelperAppNotification> remote);
  void setHerrikConfig(std::optional<Dictionary> config);
  void setInstallTime(platform::Clock::WallTime time);

  std::vector<StoredActions> storedActions() const;
  // The actions of the latest call of `operation`; empty when there was none.
  std::vector<Action> latestActions(std::string_view operation) const;
  // Every notification given to deliver() and deliverAlert(), in order.
  std::vector<common::SecureUserNotification> deliveredNotifications() const;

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
  void deliver(common::SecureUserNotification notification,
               std::function<void(HelperAppNotification& remote)> delivered) override;
  void deliverAlert(common::SecureUserNotification notification,
                    std::optional<double> dismissAfterSeconds, Action action, Action dismiss,
                    Action other, Action completion) override;
  void didActivateNotification(common::SecureUserNotification notification) override;
  void didDismissNotification(common::SecureUserNotification notification) override;
  // Answers at once where the recorder answers.
  void testAllNotifications(Action completion) override;
  // Keeps the completion among the stored actions, as the user answers it.
  void testXpc(Action completion) override;

  static const char* triggerName(Trigger trigger);

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  void store(std::string operation, std::vector<Action> actions);
  void keepNotification(const common::SecureUserNotification& notification);

  mutable std::mutex mutex_;
  std::shared_ptr<HelperAppNotification> remote_;
  std::optional<Dictionary> herrikConfig_;
  std::optional<Dictionary> defaultsStorage_;
  platform::Clock::WallTime installTime_{};
  std::vector<StoredActions> storedActions_;
  std::vector<common::SecureUserNotification> notifications_;
};

}  // namespace quillet::testing
