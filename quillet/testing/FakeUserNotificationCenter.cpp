/*
 * Fakes the notification center for tests. Each contract call is recorded, and calls that carry
 * actions also store them under the operation name, so a test can later run the one a user would
 * pick. Notifications passed to deliver and deliverAlert are kept in order. The test-set remote,
 * config and install time share one mutex with the stored lists, and it is taken only after
 * recording. The completions of deliverAlert and testAllNotifications go straight to the recorder
 * to answer, while testXpc's completion is stored instead.
 */
#include "quillet/testing/FakeUserNotificationCenter.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeUserNotificationCenter::FakeUserNotificationCenter(
    std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

// Test-only setters like this one record nothing, unlike setDefaultsStorage, so they do not appear
// among the calls a test checks.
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

// Returns a copy under the lock, so a test can inspect it while calls keep arriving.
std::vector<FakeUserNotificationCenter::StoredActions> FakeUserNotificationCenter::storedActions()
    const {
  std::lock_guard lock(mutex_);
  return storedActions_;
}

std::vector<UserNotificationCenter::Action> FakeUserNotificationCenter::latestActions(
    std::string_view operation) const {
  std::lock_guard lock(mutex_);
  // Scans from the newest entry backwards, so the latest call wins. For example, after two
  // notifyTrustedNetworkWithSsid calls, the second call's connect and preferences actions come
  // back.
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

// Maps each trigger to a fixed name for the recorded entry. A value outside the five listed falls
// through to an empty string.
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

// Appends rather than replaces, so repeated calls of one operation all stay in storedActions in
// call order.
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
  recorder.record("evaluateConditionalNotifications", {triggerName(trigger)});
}

void FakeUserNotificationCenter::notifyConnectedVia(std::string location,
                                                    std::optional<std::string> ipAddress) {
  recorder.record("notifyConnectedVia", {std::move(location), recordedValue(ipAddress)});
}

void FakeUserNotificationCenter::notifyConnectedWaitingForIPAddress() {
  recorder.record("notifyConnectedWaitingForIPAddress");
}

void FakeUserNotificationCenter::notifyIpShuffle() { recorder.record("notifyIpShuffle"); }

void FakeUserNotificationCenter::notifyIpShuffleKillSwitchActive() {
  recorder.record("notifyIpShuffleKillSwitchActive");
}

void FakeUserNotificationCenter::notifyReconnectingKillSwitchActive() {
  recorder.record("notifyReconnectingKillSwitchActive");
}

void FakeUserNotificationCenter::notifyDisconnected() { recorder.record("notifyDisconnected"); }

void FakeUserNotificationCenter::notifyEnableConnectionRulesWithEnableAction(Action enable) {
  recorder.record("notifyEnableConnectionRulesWithEnableAction");
  // The single action is stored as a one-element list, so latestActions returns size one even when
  // the action is empty.
  store("notifyEnableConnectionRulesWithEnableAction", {std::move(enable)});
}

void FakeUserNotificationCenter::notifyDisconnectedKillSwitchActive(Action disable) {
  recorder.record("notifyDisconnectedKillSwitchActive");
  store("notifyDisconnectedKillSwitchActive", {std::move(disable)});
}

void FakeUserNotificationCenter::closeDisconnectedKillSwitchActive() {
  recorder.record("closeDisconnectedKillSwitchActive");
}

void FakeUserNotificationCenter::notifyTrustedNetworkWithSsid(std::string ssid, Action connect,
                                                              Action preferences) {
  // The SSID is copied into the entry rather than moved. The connect and preferences actions are
  // stored in that order, at indexes 0 and 1.
  recorder.record("notifyTrustedNetworkWithSsid", {ssid});
  store("notifyTrustedNetworkWithSsid", {std::move(connect), std::move(preferences)});
}

void FakeUserNotificationCenter::closeTrustedNetwork() { recorder.record("closeTrustedNetwork"); }

void FakeUserNotificationCenter::notifyNontrustedNetworkWithSsid(std::string ssid,
                                                                 Action disconnect,
                                                                 Action dismiss) {
  recorder.record("notifyNontrustedNetworkWithSsid", {ssid});
  store("notifyNontrustedNetworkWithSsid", {std::move(disconnect), std::move(dismiss)});
}

void FakeUserNotificationCenter::closeNontrustedNetwork() {
  recorder.record("closeNontrustedNetwork");
}

void FakeUserNotificationCenter::notifyNetworkChangedWithConnectAction(Action connect) {
  recorder.record("notifyNetworkChangedWithConnectAction");
  store("notifyNetworkChangedWithConnectAction", {std::move(connect)});
}

void FakeUserNotificationCenter::closeNetworkChanged() { recorder.record("closeNetworkChanged"); }

void FakeUserNotificationCenter::removeAllDeliveredNotifications() {
  recorder.record("removeAllDeliveredNotifications");
}

void FakeUserNotificationCenter::removeVpnConnectionNotifications() {
  recorder.record("removeVpnConnectionNotifications");
}

std::optional<UserNotificationCenter::Dictionary> FakeUserNotificationCenter::defaultsStorage()
    const {
  std::lock_guard lock(mutex_);
  return defaultsStorage_;
}

void FakeUserNotificationCenter::setDefaultsStorage(std::optional<Dictionary> storage) {
  // Unlike the test-only setters, this contract setter records its argument before storing it.
  recorder.record("setDefaultsStorage", {recordedValue(storage)});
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
  // The entry notes only whether a delivered block was given, not the block itself.
  recorder.record("deliver", {recordedValue(notification), static_cast<bool>(delivered)});
  // The notification is kept even without a remote or block, so deliveredNotifications includes
  // every deliver call.
  keepNotification(notification);
  std::shared_ptr<HelperAppNotification> remote;
  {
    std::lock_guard lock(mutex_);
    // The remote is copied under the lock and the lock is released before answering, so the block
    // can call back into this fake without deadlocking on mutex_.
    remote = remote_;
  }
  // Without a remote set by the test, or without a block, nothing is answered.
  if (!remote || !delivered) return;
  recorder.answer(
      [remote = std::move(remote), delivered = std::move(delivered)] { delivered(*remote); });
}

void FakeUserNotificationCenter::deliverAlert(common::SecureUserNotification notification,
                                              std::optional<double> dismissAfterSeconds,
                                              Action action, Action dismiss, Action other,
                                              Action completion) {
  recorder.record("deliverAlert",
                  {recordedValue(notification), recordedValue(dismissAfterSeconds)});
  keepNotification(notification);
  // Stores action, dismiss and other at indexes 0, 1 and 2. The completion is not stored but
  // answered through the recorder.
  store("deliverAlert", {std::move(action), std::move(dismiss), std::move(other)});
  recorder.answer(std::move(completion));
}

void FakeUserNotificationCenter::didActivateNotification(
    common::SecureUserNotification notification) {
  // activationType is recorded next to the notification, so a test can tell how it was activated.
  recorder.record("didActivateNotification",
                  {recordedValue(notification), notification.activationType});
}

void FakeUserNotificationCenter::didDismissNotification(
    common::SecureUserNotification notification) {
  recorder.record("didDismissNotification", {recordedValue(notification)});
}

void FakeUserNotificationCenter::testAllNotifications(Action completion) {
  recorder.record("testAllNotifications");
  recorder.answer(std::move(completion));
}

void FakeUserNotificationCenter::testXpc(Action completion) {
  recorder.record("testXpc");
  store("testXpc", {std::move(completion)});
}

}  // namespace quillet::testing
