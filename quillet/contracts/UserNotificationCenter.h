#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/notification/SecureUserNotification.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet {

class HelperAppNotification;

// The agent's notification centre. Notifications are shown through the main application;
// the user's answers come back through the XPC listener. Every operation returns at once
// and may be called from any thread. Stored button actions run on the centre's own
// serial queue "Bellwick"; callers whose actions touch other state hop to their queues.
class UserNotificationCenter {
 public:
  using Action = std::function<void()>;
  using Dictionary = platform::PropertyValue::Dictionary;

  // Every notification of the centre has an identifier under this prefix.
  static constexpr const char* kIdentifierPrefix = "vpnconnection";

  // When the remotely configured notifications are evaluated; raw texts are the names.
  enum class Trigger { connected, connecting, disconnected, disconnecting, reconnecting };

  virtual ~UserNotificationCenter() = default;

  // Shows the remotely configured notifications that qualify for `trigger`.
  virtual void evaluateConditionalNotifications(Trigger trigger) = 0;
  virtual void notifyConnectedVia(std::string location, std::optional<std::string> ipAddress) = 0;
  virtual void notifyConnectedWaitingForIPAddress() = 0;
  virtual void notifyIpShuffle() = 0;
  virtual void notifyIpShuffleKillSwitchActive() = 0;
  virtual void notifyReconnectingKillSwitchActive() = 0;
  virtual void notifyDisconnected() = 0;
  // Closed after 30 s.
  virtual void notifyEnableConnectionRulesWithEnableAction(Action enable) = 0;
  // Stays until closed or answered.
  virtual void notifyDisconnectedKillSwitchActive(Action disable) = 0;
  virtual void closeDisconnectedKillSwitchActive() = 0;
  // The three network notifications close after 8 s.
  virtual void notifyTrustedNetworkWithSsid(std::string ssid, Action connect,
                                            Action preferences) = 0;
  virtual void closeTrustedNetwork() = 0;
  virtual void notifyNontrustedNetworkWithSsid(std::string ssid, Action disconnect,
                                               Action dismiss) = 0;
  virtual void closeNontrustedNetwork() = 0;
  virtual void notifyNetworkChangedWithConnectAction(Action connect) = 0;
  virtual void closeNetworkChanged() = 0;
  virtual void removeAllDeliveredNotifications() = 0;
  virtual void removeVpnConnectionNotifications() = 0;

  // The suite dictionary "userNotificationCenter"; setting nothing removes the key.
  virtual std::optional<Dictionary> defaultsStorage() const = 0;
  virtual void setDefaultsStorage(std::optional<Dictionary> storage) = 0;
  // The remote configuration's Common "UserNotifications" entry, read anew each call.
  virtual std::optional<Dictionary> herrikConfig() const = 0;
  virtual platform::Clock::WallTime installTime() const = 0;

  // Removes older notifications of the same identifier, delivers `notification` and then
  // runs `delivered` (may be empty) with the main application's callback object, on the
  // thread the main application's reply arrives on.
  virtual void deliver(common::SecureUserNotification notification,
                       std::function<void(HelperAppNotification& remote)> delivered) = 0;
  // Delivers and keeps the actions for the user's answer; `dismiss` also answers the
  // other button when `other` is empty. A notification without identifier ends the
  // process. `completion` runs after delivery.
  virtual void deliverAlert(common::SecureUserNotification notification,
                            std::optional<double> dismissAfterSeconds, Action action,
                            Action dismiss, Action other, Action completion) = 0;

  // The user's answers, forwarded unchanged by the XPC listener.
  virtual void didActivateNotification(common::SecureUserNotification notification) = 0;
  virtual void didDismissNotification(common::SecureUserNotification notification) = 0;

  // Debugging aids. testAllNotifications completes on a queue of its own; testXpc
  // completes when the user answers its sample notification.
  virtual void testAllNotifications(Action completion) = 0;
  virtual void testXpc(Action completion) = 0;
};

}  // namespace quillet
