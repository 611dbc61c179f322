#include "quillet/testing/FakeUserNotificationCenter.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeUserNotificationCenter::FakeUserNotificationCenter(
    std::shared_ptr<platform::DispatchQueue> queue)
    : CallRecorder(std::move(queue)) {}

void FakeUserNotificationCenter::setRemote(std::shared_ptr<HelperAppNotification> remote) {
  std::lock_guard lock(mutex_);
  remote_ = std::move(remote);
}

void FakeUserNotificationCenter::setHerrikConfig(std::optional<Dictionary> config) {
  std::lock_guard lock(mutex_);
  herrikConfig_ = std::move(config);
}

void FakeUserNotificationCenter::setInstallTime(platform::Clock::WallTime time) {
  std::lock_guard lock(mutex_);
  installTime_ = time;
}

std::vector<FakeUserNotificationCenter::StoredActions> FakeUserNotificationCenter::storedActions()
    const {
  std::lock_guard lock(mutex_);
  return storedActions_;
}

std::vector<UserNotificationCenter::Action> FakeUserNotificationCenter::latestActions(
    std::string_view operation) const {
  std::lock_guard lock(mutex_);
  for (auto stored = storedActions_.rbegin(); stored != storedActions_.rend(); ++stored) {
    if (stored->operation == operation) return stored->actions;
  }
  return {};
}

std::vector<common::SecureUserNotification> FakeUserNotificationCenter::deliveredNotifications()
    const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

const char* FakeUserNotificationCenter::triggerName(Trigger trigger) {
  switch (trigger) {
    case Trigger::connected:
      return "connected";
    case Trigger::connecting:
      return "connecting";
    case Trigger::disconnected:
      return "disconnected";
    case Trigger::disconnecting:
      return "disconnecting";
    case Trigger::reconnecting:
      return "reconnecting";
  }
  return "";
}

void FakeUserNotificationCenter::store(std::string operation, std::vector<Action> actions) {
  std::lock_guard lock(mutex_);
  storedActions_.push_back({std::move(operation), std::move(actions)});
}

void FakeUserNotificationCenter::keepNotification(
    const common::SecureUserNotification& notification) {
  std::lock_guard lock(mutex_);
  notifications_.push_back(notification);
}

void FakeUserNotificationCenter::evaluateConditionalNotifications(Trigger trigger) {
  record("evaluateConditionalNotifications", {triggerName(trigger)});
}

void FakeUserNotificationCenter::notifyConnectedVia(std::string location,
                                                    std::optional<std::string> ipAddress) {
  record("notifyConnectedVia", {std::move(location), recordedValue(ipAddress)});
}

void FakeUserNotificationCenter::notifyConnectedWaitingForIPAddress() {
  record("notifyConnectedWaitingForIPAddress");
}

void FakeUserNotificationCenter::notifyIpShuffle() { record("notifyIpShuffle"); }

void FakeUserNotificationCenter::notifyIpShuffleKillSwitchActive() {
  record("notifyIpShuffleKillSwitchActive");
}

void FakeUserNotificationCenter::notifyReconnectingKillSwitchActive() {
  record("notifyReconnectingKillSwitchActive");
}

void FakeUserNotificationCenter::notifyDisconnected() { record("notifyDisconnected"); }

void FakeUserNotificationCenter::notifyEnableConnectionRulesWithEnableAction(Action enable) {
  record("notifyEnableConnectionRulesWithEnableAction");
  store("notifyEnableConnectionRulesWithEnableAction", {std::move(enable)});
}

void FakeUserNotificationCenter::notifyDisconnectedKillSwitchActive(Action disable) {
  record("notifyDisconnectedKillSwitchActive");
  store("notifyDisconnectedKillSwitchActive", {std::move(disable)});
}

void FakeUserNotificationCenter::closeDisconnectedKillSwitchActive() {
  record("closeDisconnectedKillSwitchActive");
}

void FakeUserNotificationCenter::notifyTrustedNetworkWithSsid(std::string ssid, Action connect,
                                                              Action preferences) {
  record("notifyTrustedNetworkWithSsid", {ssid});
  store("notifyTrustedNetworkWithSsid", {std::move(connect), std::move(preferences)});
}

void FakeUserNotificationCenter::closeTrustedNetwork() { record("closeTrustedNetwork"); }

void FakeUserNotificationCenter::notifyNontrustedNetworkWithSsid(std::string ssid,
                                                                 Action disconnect,
                                                                 Action dismiss) {
  record("notifyNontrustedNetworkWithSsid", {ssid});
  store("notifyNontrustedNetworkWithSsid", {std::move(disconnect), std::move(dismiss)});
}

void FakeUserNotificationCenter::closeNontrustedNetwork() { record("closeNontrustedNetwork"); }

void FakeUserNotificationCenter::notifyNetworkChangedWithConnectAction(Action connect) {
  record("notifyNetworkChangedWithConnectAction");
  store("notifyNetworkChangedWithConnectAction", {std::move(connect)});
}

void FakeUserNotificationCenter::closeNetworkChanged() { record("closeNetworkChanged"); }

void FakeUserNotificationCenter::removeAllDeliveredNotifications() {
  record("removeAllDeliveredNotifications");
}

void FakeUserNotificationCenter::removeVpnConnectionNotifications() {
  record("removeVpnConnectionNotifications");
}

std::optional<UserNotificationCenter::Dictionary> FakeUserNotificationCenter::defaultsStorage()
    const {
  std::lock_guard lock(mutex_);
  return defaultsStorage_;
}

void FakeUserNotificationCenter::setDefaultsStorage(std::optional<Dictionary> storage) {
  record("setDefaultsStorage", {recordedValue(storage)});
  std::lock_guard lock(mutex_);
  defaultsStorage_ = std::move(storage);
}

std::optional<UserNotificationCenter::Dictionary> FakeUserNotificationCenter::herrikConfig() const {
  std::lock_guard lock(mutex_);
  return herrikConfig_;
}

platform::Clock::WallTime FakeUserNotificationCenter::installTime() const {
  std::lock_guard lock(mutex_);
  return installTime_;
}

void FakeUserNotificationCenter::deliver(
    common::SecureUserNotification notification,
    std::function<void(HelperAppNotification& remote)> delivered) {
  record("deliver", {recordedValue(notification), static_cast<bool>(delivered)});
  keepNotification(notification);
  std::shared_ptr<HelperAppNotification> remote;
  {
    std::lock_guard lock(mutex_);
    remote = remote_;
  }
  if (!remote || !delivered) return;
  answer([remote = std::move(remote), delivered = std::move(delivered)] { delivered(*remote); });
}

void FakeUserNotificationCenter::deliverAlert(common::SecureUserNotification notification,
                                              std::optional<double> dismissAfterSeconds,
                                              Action action, Action dismiss, Action other,
                                              Action completion) {
  record("deliverAlert", {recordedValue(notification), recordedValue(dismissAfterSeconds)});
  keepNotification(notification);
  store("deliverAlert", {std::move(action), std::move(dismiss), std::move(other)});
  answer(std::move(completion));
}

void FakeUserNotificationCenter::didActivateNotification(
    common::SecureUserNotification notification) {
  record("didActivateNotification", {recordedValue(notification), notification.activationType});
}

void FakeUserNotificationCenter::didDismissNotification(
    common::SecureUserNotification notification) {
  record("didDismissNotification", {recordedValue(notification)});
}

void FakeUserNotificationCenter::testAllNotifications(Action completion) {
  record("testAllNotifications");
  answer(std::move(completion));
}

void FakeUserNotificationCenter::testXpc(Action completion) {
  record("testXpc");
  store("testXpc", {std::move(completion)});
}

}  // namespace quillet::testing
