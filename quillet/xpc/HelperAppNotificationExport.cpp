/*
 * Builds the table that maps each selector name the agent sends to a call on a
 * HelperAppNotification target. Every entry turns the message into an argument array and reads it
 * with the xpcvalues readers. The target is called only when each slot reads as the expected type;
 * otherwise the message is dropped without a reply. Entries whose callback carries a result send
 * it back through the connection's reply as an array, in the slot order the agent's proxy reads.
 * Every entry holds the target strongly for as long as the table lives.
 */
#include "quillet/xpc/HelperAppNotificationExport.h"

#include "quillet/xpc/XpcValues.h"

namespace quillet {

namespace v = xpcvalues;
using platform::PropertyValue;
using Method = platform::xpc::Connection::Method;
using Reply = platform::xpc::Connection::Reply;
using Target = std::shared_ptr<HelperAppNotification>;

namespace {

// A method that reads its arguments with `body`, which answers whether they were sound.
template <typename Body>
Method method(const Target& target, Body body) {
  // Captures the shared target, so the target stays alive while any method of the table is kept;
  // the body gets the message already turned into an array by v::arguments.
  return [target, body](const PropertyValue& arguments, Reply reply) {
    body(*target, v::arguments(arguments), std::move(reply));
  };
}

void answer(const Reply& reply, PropertyValue::Array values) {
  // A null reply leaves the values unsent.
  if (reply) reply(PropertyValue(std::move(values)));
}

// Each notification is converted in turn, so the reply keeps the target's ordering.
PropertyValue notifications(const std::vector<common::SecureUserNotification>& list) {
  PropertyValue::Array array;
  for (const auto& notification : list) array.push_back(v::notification(notification));
  return PropertyValue(std::move(array));
}

}  // namespace

platform::xpc::Connection::ExportedObject exportHelperAppNotification(Target target) {
  using A = const PropertyValue::Array&;
  using N = HelperAppNotification&;
  platform::xpc::Connection::ExportedObject object;
  object["scheduledNotifications:"] = method(target, [](N t, A, Reply reply) {
    // The reply is one slot holding the whole list, which the proxy reads back at index 0.
    t.scheduledNotifications([reply](const auto& list) { answer(reply, {notifications(list)}); });
  });
  object["scheduleNotification:"] = method(target, [](N t, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) t.scheduleNotification(*n);
  });
  object["removeOldNotificationsWithIdentifier:prefix:terminate:completion:"] =
      method(target, [](N t, A a, Reply reply) {
        // optionalStringAt yields a nested optional: the outer level says the slot was readable,
        // the inner one may still hold no identifier, and that absence is passed on as such.
        auto identifier = v::optionalStringAt(a, 0);
        auto prefix = v::stringAt(a, 1);
        auto terminate = v::boolAt(a, 2);
        // These test presence, not value, so terminate false still passes; on a malformed slot the
        // completion is never answered.
        if (!identifier || !prefix || !terminate) return;
        t.removeOldNotificationsWithIdentifier(*identifier, *prefix, *terminate,
                                               [reply] { answer(reply, {}); });
      });
  object["removeScheduledNotification:"] = method(target, [](N t, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) t.removeScheduledNotification(*n);
  });
  object["deliveredNotifications:"] = method(target, [](N t, A, Reply reply) {
    t.deliveredNotifications([reply](const auto& list) { answer(reply, {notifications(list)}); });
  });
  object["deliverNotification:"] = method(target, [](N t, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) t.deliverNotification(*n);
  });
  object["removeDeliveredNotification:"] = method(target, [](N t, A a, Reply) {
    if (auto n = v::notificationAt(a, 0)) t.removeDeliveredNotification(*n);
  });
  object["removeAllDeliveredNotifications"] =
      method(target, [](N t, A, Reply) { t.removeAllDeliveredNotifications(); });
  object["error:"] = method(target, [](N t, A a, Reply) {
    if (auto e = v::errorAt(a, 0)) t.error(*e);
  });
  object["locationListRefreshed:"] = method(target, [](N t, A a, Reply) {
    if (auto d = v::dictionaryAt(a, 0)) t.locationListRefreshed(*d);
  });
  object["manageFavorites"] = method(target, [](N t, A, Reply) { t.manageFavorites(); });
  object["openPreferencesWithHash:"] = method(target, [](N t, A a, Reply) {
    if (auto h = v::optionalStringAt(a, 0)) t.openPreferencesWithHash(*h);
  });
  object["openSpeedTest"] = method(target, [](N t, A, Reply) { t.openSpeedTest(); });
  object["networkDiagnosticsProgress:"] = method(target, [](N t, A a, Reply) {
    if (auto d = v::dictionaryAt(a, 0)) t.networkDiagnosticsProgress(*d);
  });
  object["processInfoArguments:"] = method(target, [](N t, A, Reply reply) {
    t.processInfoArguments([reply](const auto& list) { answer(reply, {v::strings(list)}); });
  });
  object["recommendedLocationsInvalidated"] =
      method(target, [](N t, A, Reply) { t.recommendedLocationsInvalidated(); });
  object["setCrashReporterDisabledByRemoteConfiguration:"] = method(target, [](N t, A a, Reply) {
    // The condition tests only that slot 0 held a bool, so a false setting is forwarded too.
    if (auto b = v::boolAt(a, 0)) t.setCrashReporterDisabledByRemoteConfiguration(*b);
  });
  object["setLocationHashForMainWindow:"] = method(target, [](N t, A a, Reply) {
    if (auto s = v::stringAt(a, 0)) t.setLocationHashForMainWindow(*s);
  });
  object["speedTestResult:"] = method(target, [](N t, A a, Reply) {
    if (auto d = v::dictionaryAt(a, 0)) t.speedTestResult(*d);
  });
  object["transitionConnecting"] = method(target, [](N t, A, Reply) { t.transitionConnecting(); });
  object["transitionConnected"] = method(target, [](N t, A, Reply) { t.transitionConnected(); });
  object["transitionDisconnected"] =
      method(target, [](N t, A, Reply) { t.transitionDisconnected(); });
  object["updateBanner"] = method(target, [](N t, A, Reply) { t.updateBanner(); });
  object["userSettingChanged:"] = method(target, [](N t, A a, Reply) {
    if (auto d = v::dictionaryAt(a, 0)) t.userSettingChanged(*d);
  });
  object["manualAccountMigrationRequiredWithUsername:andPassword:"] =
      method(target, [](N t, A a, Reply) {
        auto username = v::stringAt(a, 0);
        auto password = v::stringAt(a, 1);
        if (username && password)
          t.manualAccountMigrationRequiredWithUsername(*username, *password);
      });
  object["vpnGlobalStatusChanged:"] = method(target, [](N t, A a, Reply) {
    if (auto d = v::dictionaryAt(a, 0)) t.vpnGlobalStatusChanged(*d);
  });
  object["ypm:nag:closeWindowHandler:"] = method(target, [](N t, A a, Reply reply) {
    auto url = v::stringAt(a, 0);
    auto nag = v::boolAt(a, 1);
    // nag must be readable as a bool; whether it is true or false is not checked here.
    if (!url || !nag) return;
    // Replies as [close, code, error], the order HelperAppNotificationProxy::ypm reads at indexes
    // 0 to 2; the error is encoded even when empty, so slot 2 is filled in either case.
    t.ypm(*url, *nag, [reply](bool close, std::int64_t code, const platform::OptionalError& error) {
      answer(reply, {close, code, v::optionalError(error)});
    });
  });
  return object;
}

}  // namespace quillet
