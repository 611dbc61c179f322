/*
 * Turns each HelperAppNotification call into one message on the RemoteProxy, named by the same
 * selector the export table on the other end matches. Calls without a result go through send,
 * which attaches no reply block. Calls that expect an answer pass a reply lambda that reads the
 * returned array slot by slot with the xpcvalues readers. That lambda forwards the result only
 * when every slot reads as expected and the caller gave a block. Argument order in each message
 * matches the slot indexes the receiving side reads.
 */
#include "quillet/xpc/HelperAppNotificationProxy.h"

#include "quillet/xpc/XpcValues.h"

namespace quillet {

namespace v = xpcvalues;
using platform::PropertyValue;

// No reply block is given; these messages are one-way.
void HelperAppNotificationProxy::send(std::string_view method, PropertyValue::Array arguments) {
  proxy_.call(method, PropertyValue(std::move(arguments)));
}

void HelperAppNotificationProxy::scheduledNotifications(NotificationsReply reply) {
  proxy_.call("scheduledNotifications:", PropertyValue(PropertyValue::Array{}),
              [reply = std::move(reply)](PropertyValue value) {
                // The answer is expected as one slot holding the list, as the export replies; a
                // missing or unreadable slot, or a null reply block, leaves the caller without a
                // callback.
                auto notifications = v::notificationsAt(v::arguments(value), 0);
                if (notifications && reply) reply(*notifications);
              });
}

void HelperAppNotificationProxy::scheduleNotification(
    const common::SecureUserNotification& notification) {
  send("scheduleNotification:", {v::notification(notification)});
}

void HelperAppNotificationProxy::removeOldNotificationsWithIdentifier(
    const std::optional<std::string>& identifier, const std::string& prefix, bool terminate,
    Reply completion) {
  // The identifier goes through optionalString so that an absent identifier still fills slot 0,
  // and prefix and terminate stay at slots 1 and 2.
  proxy_.call("removeOldNotificationsWithIdentifier:prefix:terminate:completion:",
              PropertyValue(PropertyValue::Array{v::optionalString(identifier), prefix, terminate}),
              [completion = std::move(completion)](const PropertyValue&) {
                // The answer's content is ignored: any reply, even an empty array, runs the
                // completion.
                if (completion) completion();
              });
}

void HelperAppNotificationProxy::removeScheduledNotification(
    const common::SecureUserNotification& notification) {
  send("removeScheduledNotification:", {v::notification(notification)});
}

void HelperAppNotificationProxy::deliveredNotifications(NotificationsReply reply) {
  proxy_.call("deliveredNotifications:", PropertyValue(PropertyValue::Array{}),
              [reply = std::move(reply)](PropertyValue value) {
                auto notifications = v::notificationsAt(v::arguments(value), 0);
                if (notifications && reply) reply(*notifications);
              });
}

void HelperAppNotificationProxy::deliverNotification(
    const common::SecureUserNotification& notification) {
  send("deliverNotification:", {v::notification(notification)});
}

void HelperAppNotificationProxy::removeDeliveredNotification(
    const common::SecureUserNotification& notification) {
  send("removeDeliveredNotification:", {v::notification(notification)});
}

void HelperAppNotificationProxy::removeAllDeliveredNotifications() {
  send("removeAllDeliveredNotifications");
}

void HelperAppNotificationProxy::error(const platform::Error& error) {
  send("error:", {v::error(error)});
}

void HelperAppNotificationProxy::locationListRefreshed(const Dictionary& locationList) {
  send("locationListRefreshed:", {locationList});
}

void HelperAppNotificationProxy::manageFavorites() { send("manageFavorites"); }

void HelperAppNotificationProxy::openPreferencesWithHash(const std::optional<std::string>& hash) {
  send("openPreferencesWithHash:", {v::optionalString(hash)});
}

void HelperAppNotificationProxy::openSpeedTest() { send("openSpeedTest"); }

void HelperAppNotificationProxy::networkDiagnosticsProgress(const Dictionary& progress) {
  send("networkDiagnosticsProgress:", {progress});
}

void HelperAppNotificationProxy::processInfoArguments(ArgumentsReply reply) {
  proxy_.call("processInfoArguments:", PropertyValue(PropertyValue::Array{}),
              [reply = std::move(reply)](PropertyValue value) {
                // Reads slot 0 as a list of strings; the export side answers processInfoArguments
                // with exactly that one slot.
                auto arguments = v::stringsAt(v::arguments(value), 0);
                if (arguments && reply) reply(*arguments);
              });
}

void HelperAppNotificationProxy::recommendedLocationsInvalidated() {
  send("recommendedLocationsInvalidated");
}

void HelperAppNotificationProxy::setCrashReporterDisabledByRemoteConfiguration(bool disabled) {
  send("setCrashReporterDisabledByRemoteConfiguration:", {disabled});
}

void HelperAppNotificationProxy::setLocationHashForMainWindow(const std::string& hash) {
  send("setLocationHashForMainWindow:", {hash});
}

void HelperAppNotificationProxy::speedTestResult(const Dictionary& result) {
  send("speedTestResult:", {result});
}

void HelperAppNotificationProxy::transitionConnecting() { send("transitionConnecting"); }
void HelperAppNotificationProxy::transitionConnected() { send("transitionConnected"); }
void HelperAppNotificationProxy::transitionDisconnected() { send("transitionDisconnected"); }
void HelperAppNotificationProxy::updateBanner() { send("updateBanner"); }

void HelperAppNotificationProxy::userSettingChanged(const Dictionary& setting) {
  send("userSettingChanged:", {setting});
}

void HelperAppNotificationProxy::manualAccountMigrationRequiredWithUsername(
    const std::string& username, const std::string& password) {
  // Username and password travel as slots 0 and 1, the order the receiving table reads them.
  send("manualAccountMigrationRequiredWithUsername:andPassword:", {username, password});
}

void HelperAppNotificationProxy::vpnGlobalStatusChanged(const Dictionary& status) {
  send("vpnGlobalStatusChanged:", {status});
}

void HelperAppNotificationProxy::ypm(const std::string& url, bool nag,
                                     CloseWindowHandler closeWindowHandler) {
  // url and nag fill slots 0 and 1; the handler is not sent but kept in the reply block.
  proxy_.call("ypm:nag:closeWindowHandler:", PropertyValue(PropertyValue::Array{url, nag}),
              [handler = std::move(closeWindowHandler)](PropertyValue value) {
                const auto& values = v::arguments(value);
                auto close = v::boolAt(values, 0);
                auto code = v::int64At(values, 1);
                auto error = v::optionalErrorAt(values, 2);
                // All three slots must read: close as a bool, code as a 64-bit integer, and slot 2
                // as an optional error that may hold none; if any of them fails, the handler never
                // runs.
                if (close && code && error && handler) handler(*close, *code, *error);
              });
}

}  // namespace quillet
